import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// Where files and photos travel: the object store's five settings, tested before they are kept.
ColumnLayout {
    id: section

    required property var model
    required property var texts

    Layout.fillWidth: true
    Layout.leftMargin: 10
    Layout.rightMargin: 10
    spacing: 8

    function testAndSave() {
        section.model.testAndSave(endpoint.text, bucket.text, region.text, accessKey.text, secretKey.text);
    }

    Label {
        text: section.texts.fileStorageDesc
        color: Theme.muted
        font.pixelSize: 12
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }
    FormField {
        id: endpoint
        objectName: "storeEndpoint"
        label: section.texts.fieldEndpoint
        placeholder: "https://s3.example.com"
        inputHints: Qt.ImhUrlCharactersOnly
        text: section.model.endpoint
        onAccepted: section.testAndSave()
    }
    FormField {
        id: bucket
        objectName: "storeBucket"
        label: section.texts.fieldBucket
        text: section.model.bucket
        onAccepted: section.testAndSave()
    }
    FormField {
        id: region
        objectName: "storeRegion"
        label: section.texts.fieldRegion
        placeholder: "us-east-1"
        text: section.model.region
        onAccepted: section.testAndSave()
    }
    FormField {
        id: accessKey
        objectName: "storeAccessKey"
        label: section.texts.fieldAccessKey
        text: section.model.accessKey
        onAccepted: section.testAndSave()
    }
    PasswordField {
        id: secretKey
        objectName: "storeSecretKey"
        texts: section.texts
        label: section.texts.fieldSecretKey
        placeholder: section.model.secretStored ? section.texts.secretKeyKept : ""
        onAccepted: section.testAndSave()
    }
    ActionButton {
        objectName: "testStore"
        text: section.texts.btnTestAndSave
        highlighted: true
        busy: section.model.testing
        Layout.fillWidth: true
        onClicked: section.testAndSave()
    }
    Label {
        objectName: "storeResult"
        visible: text.length > 0
        text: section.model.resultText
        color: section.model.testing ? Theme.muted : section.model.resultOk ? Theme.success : Theme.error
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
}

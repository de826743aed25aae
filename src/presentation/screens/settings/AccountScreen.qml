pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// The signed-in account: the display name to change, the address and servers, and the own public
// key to copy and share out of band.
FormPage {
    id: screen

    required property var model
    required property var texts

    backText: texts.actionBack
    initialFocus: name.input

    function saveName() {
        screen.model.saveName(name.text);
    }

    Connections {
        target: screen.model
        function onNotice(text) {
            screen.notify(text);
        }
    }

    Label {
        text: screen.texts.sectionAccount
        font.pixelSize: 26
        font.weight: Font.Bold
        visible: screen.model.hasAccount
    }
    Rectangle {
        visible: screen.model.hasAccount
        width: 80
        height: 80
        radius: 40
        color: "#24344F"
        Layout.alignment: Qt.AlignHCenter
        Label {
            objectName: "accountAvatar"
            anchors.centerIn: parent
            text: screen.model.avatarLetter
            font.pixelSize: 32
            font.weight: Font.Bold
            Accessible.ignored: true
        }
    }
    RowLayout {
        visible: screen.model.hasAccount
        spacing: 4
        Layout.fillWidth: true
        FormField {
            id: name
            objectName: "displayName"
            label: screen.texts.fieldDisplayName
            text: screen.model.displayName
            onAccepted: screen.saveName()
        }
        IconButton {
            objectName: "saveName"
            visible: !screen.model.saving
            glyph: "✓"
            name: screen.texts.btnSave
            Layout.alignment: Qt.AlignBottom
            onActivated: screen.saveName()
        }
        BusyIndicator {
            visible: screen.model.saving
            running: visible
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            Layout.alignment: Qt.AlignBottom
        }
    }
    Repeater {
        model: screen.model.hasAccount ? [["Email", screen.model.email, true], ["IMAP", screen.model.imapServer, false],
                                         ["SMTP", screen.model.smtpServer, false]] : []
        delegate: Rectangle {
            id: info
            required property var modelData
            Layout.fillWidth: true
            implicitHeight: infoRow.implicitHeight + 16
            radius: 8
            color: "transparent"
            border.color: Theme.border
            RowLayout {
                id: infoRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 4
                Label {
                    text: info.modelData[0] + ": "
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
                Label {
                    text: info.modelData[1]
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                IconButton {
                    objectName: "copyAddress"
                    visible: info.modelData[2]
                    glyph: "📋"
                    name: screen.texts.btnCopy
                    onActivated: screen.model.copyAddress()
                }
            }
        }
    }
    Rectangle {
        visible: screen.model.hasKey
        Layout.fillWidth: true
        height: 1
        color: Theme.border
    }
    RowLayout {
        visible: screen.model.hasKey
        Layout.fillWidth: true
        Label {
            text: "🔒 " + screen.texts.e2ePublicKey
            color: "#4CAF50"
            font.pixelSize: 13
            Layout.fillWidth: true
        }
        IconButton {
            objectName: "copyKey"
            glyph: "📋"
            name: screen.texts.btnCopy
            onActivated: screen.model.copyKey()
        }
    }
    Rectangle {
        visible: screen.model.hasKey
        Layout.fillWidth: true
        implicitHeight: key.implicitHeight + 20
        radius: 8
        color: Theme.surface
        TextEdit {
            id: key
            objectName: "publicKey"
            anchors.fill: parent
            anchors.margins: 10
            text: screen.model.keyText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            font.family: "monospace"
            font.pixelSize: 11
            color: Theme.foreground
            Accessible.name: screen.texts.e2ePublicKey
        }
    }
}

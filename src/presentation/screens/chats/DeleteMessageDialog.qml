import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// The question before a message goes, and whether its mail on the server goes too.
Dialog {
    id: dialog

    required property var texts
    property string messageId
    signal confirmed(string messageId, bool fromServer)

    function ask(id) {
        messageId = id;
        fromServer.checked = false;
        open();
        fromServer.forceActiveFocus();
    }

    title: texts.deleteMessageTitle
    modal: true
    anchors.centerIn: parent
    width: Math.min(dialog.parent ? dialog.parent.width - 32 : 400, 420)

    ColumnLayout {
        anchors.fill: parent
        spacing: 4
        CheckOption {
            id: fromServer
            objectName: "deleteMessageFromServer"
            text: dialog.texts.deleteMessageFromServer
            font.pixelSize: 13
            Accessible.description: dialog.texts.deleteMessageServerWarning
            Layout.fillWidth: true
        }
        Label {
            text: dialog.texts.deleteMessageServerWarning
            font.pixelSize: 11
            opacity: 0.55
            wrapMode: Text.WordWrap
            leftPadding: 34
            Layout.fillWidth: true
        }
    }

    footer: RowLayout {
        spacing: 8
        Item {
            Layout.fillWidth: true
        }
        ActionButton {
            objectName: "cancelDeleteMessage"
            text: dialog.texts.btnCancel
            flat: true
            onClicked: dialog.reject()
        }
        ActionButton {
            objectName: "confirmDeleteMessage"
            text: dialog.texts.btnDelete
            highlighted: true
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            onClicked: dialog.accept()
        }
    }
    onAccepted: confirmed(messageId, fromServer.checked)
}

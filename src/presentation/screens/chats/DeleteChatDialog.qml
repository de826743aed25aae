import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// The question before a chat goes: what always happens, and whether its folder on the mail server
// goes too.
Dialog {
    id: dialog

    required property var texts
    property string chatId
    signal confirmed(string chatId, bool fromServer)

    // Asks about one chat, the server box unchecked again.
    function ask(id, question) {
        chatId = id;
        title = question;
        fromServer.checked = false;
        open();
        fromServer.forceActiveFocus();
    }

    modal: true
    anchors.centerIn: parent
    width: Math.min(dialog.parent ? dialog.parent.width - 32 : 400, 420)

    ColumnLayout {
        anchors.fill: parent
        spacing: 12
        RowLayout {
            spacing: 8
            Label {
                text: "✓"
                color: Theme.accent
                Layout.alignment: Qt.AlignTop
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Label {
                    text: dialog.texts.deleteChatFromApp
                    font.pixelSize: 13
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
                Label {
                    text: dialog.texts.deleteChatKeyWarning
                    font.pixelSize: 11
                    opacity: 0.55
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
            }
        }
        CheckOption {
            id: fromServer
            objectName: "deleteFromServer"
            text: dialog.texts.deleteChatFromServer
            font.pixelSize: 13
            Accessible.description: dialog.texts.deleteChatServerWarning
            Layout.fillWidth: true
        }
        Label {
            text: dialog.texts.deleteChatServerWarning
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
            objectName: "cancelDelete"
            text: dialog.texts.btnCancel
            flat: true
            onClicked: dialog.reject()
        }
        ActionButton {
            objectName: "confirmDelete"
            text: dialog.texts.btnDelete
            Material.background: Theme.error
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            onClicked: dialog.accept()
        }
    }
    onAccepted: confirmed(chatId, fromServer.checked)
}

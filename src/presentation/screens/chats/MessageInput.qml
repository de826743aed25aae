import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// The writing row: photo and file buttons (in the support chat the log switch), a field of one
// to four lines, and Send. Enter sends as the chat's rule says; Shift+Enter breaks the line;
// pasting files or a picture sends them.
Rectangle {
    id: input

    required property var texts
    required property var chat
    signal photoRequested
    signal fileRequested

    function focusField() {
        field.forceActiveFocus();
    }
    function send() {
        if (input.chat.composer.send(field.text))
            field.clear();
    }

    color: Theme.surface
    implicitHeight: row.implicitHeight + 12

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 6
        spacing: 2
        IconButton {
            objectName: "sendPhoto"
            visible: !input.chat.isSupport
            glyph: "🖼"
            name: input.texts.actionSendPhoto
            onActivated: input.photoRequested()
        }
        IconButton {
            objectName: "attachFile"
            visible: !input.chat.isSupport
            glyph: "📎"
            name: input.texts.actionAttachFile
            onActivated: input.fileRequested()
        }
        IconButton {
            objectName: "attachLogSwitch"
            visible: input.chat.isSupport
            glyph: "🐞"
            name: input.texts.actionAttachLog
            checkable: true
            checked: input.chat.composer.attachLog
            Material.foreground: input.chat.composer.attachLog ? Theme.accent : Theme.foreground
            onActivated: input.chat.composer.attachLog = !input.chat.composer.attachLog
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(field.implicitHeight, field.font.pixelSize * 4 * 1.4 + field.topPadding + field.bottomPadding)
            TextArea {
                id: field
                objectName: "messageField"
                placeholderText: input.chat.composer.inputHint
                wrapMode: TextArea.Wrap
                background: null
                Accessible.name: input.chat.composer.inputHint
                Keys.onPressed: event => {
                    if (event.matches(StandardKey.Paste)) {
                        event.accepted = input.chat.files.pasteFiles();
                        return;
                    }
                    if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                        return;
                    if (input.chat.composer.enterSends(event.modifiers)) {
                        event.accepted = true;
                        input.send();
                    }
                }
                Keys.onEscapePressed: event => {
                    if (input.chat.composer.replying)
                        input.chat.composer.cancelReply();
                    else
                        event.accepted = false;
                }
            }
        }
        IconButton {
            objectName: "send"
            glyph: "➤"
            name: input.texts.actionSend
            enabled: field.text.trim().length > 0
            opacity: enabled ? 1 : 0.3
            Material.foreground: Theme.accent
            onActivated: input.send()
        }
    }
}

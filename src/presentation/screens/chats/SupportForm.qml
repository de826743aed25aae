import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// The support chat before its first message: what the problem is, and whether the log goes too.
ScrollView {
    id: form

    required property var texts
    required property var chat

    contentWidth: availableWidth

    ColumnLayout {
        width: Math.min(form.availableWidth - 32, Theme.formWidth)
        x: (form.availableWidth - width) / 2
        spacing: 10
        Label {
            text: "🎧"
            font.pixelSize: 48
            color: Theme.accent
            Layout.topMargin: 24
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: form.texts.supportChatName
            font.pixelSize: 20
            font.weight: Font.DemiBold
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: form.texts.supportChatWelcome
            font.pixelSize: 13
            opacity: 0.7
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        TextArea {
            id: report
            objectName: "supportReport"
            placeholderText: form.texts.supportComposeHint
            wrapMode: TextArea.Wrap
            Accessible.name: form.texts.supportComposeHint
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(8 * 20, Math.min(implicitHeight, 16 * 20))
        }
        CheckOption {
            id: attach
            objectName: "supportAttachLog"
            Layout.fillWidth: true
            text: form.texts.supportAttachLog
            // The chat goes before the form when its screen closes.
            checked: form.chat ? form.chat.composer.attachLog : false
            onToggled: form.chat.composer.attachLog = checked
        }
        Label {
            text: form.chat ? form.chat.composer.logSizeText() : ""
            font.pixelSize: 11
            opacity: 0.55
            leftPadding: 34
        }
        // Exactly what goes with the report, to read before sending it.
        ScrollView {
            visible: attach.checked
            Layout.fillWidth: true
            Layout.preferredHeight: 160
            TextArea {
                objectName: "attachedLog"
                readOnly: true
                text: form.chat ? form.chat.composer.attachedLog : ""
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.WrapAnywhere
                font.family: "monospace"
                font.pixelSize: 11
                Accessible.name: form.texts.supportAttachLog
            }
        }
        ActionButton {
            objectName: "supportSend"
            text: "➤ " + form.texts.supportSend
            Accessible.name: form.texts.supportSend
            highlighted: true
            enabled: report.text.trim().length > 0
            Layout.fillWidth: true
            onClicked: if (form.chat.composer.submitSupportReport(report.text)) report.clear()
        }
    }
}

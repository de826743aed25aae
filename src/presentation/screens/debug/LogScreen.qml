pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// The whole diagnostic log with auto-scroll, copy all and clear.
Page {
    id: screen

    required property var model
    required property var texts
    signal back

    Keys.onEscapePressed: screen.back()

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            IconButton {
                objectName: "logBack"
                glyph: "←"
                name: screen.texts.actionBack
                onActivated: screen.back()
            }
            Label {
                text: screen.texts.debugLog
                font.pixelSize: 18
                font.weight: Font.DemiBold
                Layout.fillWidth: true
            }
            IconButton {
                objectName: "autoScroll"
                glyph: screen.model.autoScroll ? "⤓" : "≡"
                name: screen.model.autoScroll ? screen.texts.autoScrollOn : screen.texts.autoScrollOff
                onActivated: screen.model.toggleAutoScroll()
            }
            IconButton {
                objectName: "copyAll"
                glyph: "📋"
                name: screen.texts.tooltipCopyAll
                onActivated: screen.model.copyAll()
            }
            IconButton {
                objectName: "clear"
                glyph: "🗑"
                name: screen.texts.tooltipClear
                onActivated: screen.model.clear()
            }
        }
    }

    Label {
        objectName: "emptyText"
        anchors.centerIn: parent
        visible: screen.model.empty
        text: screen.texts.logEmpty
        color: "#6B7280"
    }

    Rectangle {
        anchors.fill: parent
        visible: !screen.model.empty
        color: "#1E1E1E"
        ScrollView {
            id: scroll
            anchors.fill: parent
            TextEdit {
                objectName: "logText"
                width: scroll.availableWidth
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                text: screen.model.text
                color: "#9CDCFE"
                font.family: "monospace"
                font.pixelSize: 11
                padding: 8
            }
        }
        Connections {
            target: screen.model
            function onScrollToEnd() {
                scroll.ScrollBar.vertical.position = 1 - scroll.ScrollBar.vertical.size
            }
        }
    }

    Label {
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottomMargin: 24
        visible: screen.model.copiedNoticeVisible
        text: screen.texts.logCopied
        padding: 10
        background: Rectangle {
            color: "#111316"
            radius: 8
        }
    }
}

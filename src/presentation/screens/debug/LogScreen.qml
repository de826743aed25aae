pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

// The whole diagnostic log with auto-scroll, copy all and clear.
Page {
    id: screen

    required property var model
    required property var texts
    signal back

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            ToolButton {
                text: "←"
                onClicked: screen.back()
            }
            Label {
                text: screen.texts.debugLog
                font.pixelSize: 18
                font.weight: Font.DemiBold
                Layout.fillWidth: true
            }
            ToolButton {
                objectName: "autoScroll"
                text: screen.model.autoScroll ? "⤓" : "≡"
                ToolTip.visible: hovered
                ToolTip.text: screen.model.autoScroll ? screen.texts.autoScrollOn : screen.texts.autoScrollOff
                onClicked: screen.model.toggleAutoScroll()
            }
            ToolButton {
                objectName: "copyAll"
                text: "⧉"
                ToolTip.visible: hovered
                ToolTip.text: screen.texts.tooltipCopyAll
                onClicked: screen.model.copyAll()
            }
            ToolButton {
                objectName: "clear"
                text: "🗑"
                ToolTip.visible: hovered
                ToolTip.text: screen.texts.tooltipClear
                onClicked: screen.model.clear()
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

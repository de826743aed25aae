pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

// The chat list: the account's chats, or the empty state.
Page {
    id: screen

    required property var texts
    signal openLog

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            Label {
                text: screen.texts.titleChats
                font.pixelSize: 18
                font.weight: Font.DemiBold
                Layout.fillWidth: true
            }
            ToolButton {
                objectName: "openLog"
                text: "☰"
                ToolTip.visible: hovered
                ToolTip.text: screen.texts.debugLog
                onClicked: screen.openLog()
            }
        }
    }

    ColumnLayout {
        objectName: "emptyState"
        anchors.centerIn: parent
        spacing: 8
        Label {
            text: "💬"
            font.pixelSize: 48
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: screen.texts.noChats
            font.pixelSize: 18
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: screen.texts.noChatsHint
            color: "#6B7280"
            Layout.alignment: Qt.AlignHCenter
        }
    }

    RoundButton {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 20
        width: 56
        height: 56
        text: "✏️"
        highlighted: true
        ToolTip.visible: hovered
        ToolTip.text: screen.texts.startConversation
    }
}

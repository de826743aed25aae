pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

// The chat list: the account's chats, or the empty state.
Page {
    id: screen

    required property var texts
    // The chat rows (roles title, preview, unreadCount, isSystem); none until the list is shown.
    required property var chats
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

    ListView {
        objectName: "chatRows"
        anchors.fill: parent
        model: screen.chats
        visible: count > 0
        delegate: ItemDelegate {
            id: row
            required property string title
            required property string preview
            required property int unreadCount
            width: ListView.view.width
            contentItem: RowLayout {
                spacing: 12
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    Label {
                        text: row.title
                        font.weight: row.unreadCount > 0 ? Font.Bold : Font.Normal
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Label {
                        text: row.preview
                        visible: text.length > 0
                        color: "#6B7280"
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
                Label {
                    visible: row.unreadCount > 0
                    text: row.unreadCount
                    color: "#0A0B0D"
                    padding: 4
                    background: Rectangle {
                        color: "#4F8EF7"
                        radius: height / 2
                    }
                }
            }
        }
    }

    ColumnLayout {
        objectName: "emptyState"
        anchors.centerIn: parent
        visible: !screen.chats || screen.chats.count === 0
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

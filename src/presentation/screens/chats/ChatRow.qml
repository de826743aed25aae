pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// One chat of the list: avatar, lock mark, name, time, delivery mark, preview and unread badge.
ItemDelegate {
    id: row

    required property int index
    required property string chatId
    required property string name
    required property string avatar
    required property bool isSupport
    required property bool secured
    required property string preview
    required property string time
    required property string status
    required property int unreadCount
    required property bool deletable
    required property var texts
    // The right button or the menu key asks for the row's menu.
    signal menuRequested(real x, real y)

    readonly property bool unread: unreadCount > 0
    readonly property var statusMarks: ({ "sending": "🕓", "sent": "✓", "delivered": "✓✓", "read": "✓✓", "failed": "⚠" })

    width: ListView.view ? ListView.view.width : implicitWidth
    highlighted: ListView.isCurrentItem
    Accessible.name: name + ", " + preview + (unread ? ", " + unreadCount : "")

    // Above the row and taking the right button only: once hovered, the row itself would take a
    // right click as a click and open the chat.
    MouseArea {
        anchors.fill: parent
        z: 1
        acceptedButtons: Qt.RightButton
        onClicked: mouse => row.menuRequested(mouse.x, mouse.y)
    }

    contentItem: RowLayout {
        spacing: 12
        Rectangle {
            Layout.preferredWidth: 44
            Layout.preferredHeight: 44
            radius: 22
            color: row.isSupport ? Theme.accent : Theme.surface
            border.color: Theme.border
            Label {
                anchors.centerIn: parent
                text: row.isSupport ? "🎧" : row.avatar
                font.pixelSize: 18
                font.weight: Font.Bold
            }
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            RowLayout {
                spacing: 4
                Layout.fillWidth: true
                Label {
                    visible: !row.isSupport
                    text: row.secured ? "🔒" : "🔓"
                    color: row.secured ? Theme.success : "#FF9800"
                    font.pixelSize: 12
                }
                Label {
                    text: row.name
                    textFormat: Text.PlainText
                    font.weight: row.unread ? Font.Bold : Font.Normal
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    text: row.time
                    visible: text.length > 0
                    font.pixelSize: 12
                    font.weight: row.unread ? Font.Bold : Font.Normal
                    color: row.unread ? Theme.accent : Theme.muted
                }
            }
            RowLayout {
                spacing: 2
                Layout.fillWidth: true
                Label {
                    visible: row.status.length > 0
                    text: row.statusMarks[row.status] ?? ""
                    color: row.status === "failed" ? Theme.error : Theme.muted
                    font.pixelSize: 12
                }
                Label {
                    text: row.preview
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.weight: row.unread ? Font.Medium : Font.Normal
                    color: row.unread ? Theme.foreground : Theme.muted
                    Layout.fillWidth: true
                }
                Label {
                    visible: row.unread
                    text: row.unreadCount
                    font.pixelSize: 11
                    font.weight: Font.Bold
                    color: Theme.background
                    leftPadding: 6
                    rightPadding: 6
                    topPadding: 1
                    bottomPadding: 1
                    background: Rectangle {
                        color: Theme.accent
                        radius: height / 2
                    }
                }
            }
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import Brivolan.Controls

// The signed-in home: in a wide window the chat list and the open chat side by side (the right
// pane says so before a chat is chosen); in a narrow one the list, or the open chat over it.
FocusScope {
    id: home

    required property var shell
    required property var texts
    signal openSettings

    readonly property bool wide: width >= 900
    readonly property var chat: shell.chat
    readonly property int listWidth: wide ? Math.max(320, Math.min(420, width * 0.34)) : width

    ChatListScreen {
        id: list
        objectName: "chatListScreen"
        width: home.listWidth
        height: home.height
        visible: home.wide || home.chat === null
        focus: home.chat === null
        texts: home.texts
        shell: home.shell
        model: home.visible ? home.shell.chatList : null
        onOpenSettings: home.openSettings()
    }
    Rectangle {
        visible: home.wide
        x: home.listWidth
        width: 1
        height: home.height
        color: Theme.border
    }
    Item {
        id: pane
        objectName: "chatPane"
        x: home.wide ? home.listWidth + 1 : 0
        width: home.width - x
        height: home.height
        visible: home.wide || home.chat !== null

        Label {
            objectName: "noChatChosen"
            anchors.centerIn: parent
            visible: home.chat === null
            text: home.texts.chatNoneChosen
            color: Theme.muted
        }
        // Made afresh for each chat opened: nothing typed or chosen carries over to another chat.
        Repeater {
            model: home.chat ? [home.chat] : []
            delegate: ChatScreen {
                required property var modelData
                width: pane.width
                height: pane.height
                chat: modelData
                revealMessageId: modelData.revealMessageId
                texts: home.texts
                onClosed: home.shell.closeChat()
            }
        }
    }
    // Back in the list once the chat closes.
    onChatChanged: if (chat === null && visible) list.forceActiveFocus()
}

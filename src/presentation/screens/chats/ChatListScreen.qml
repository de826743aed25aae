pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// The home screen of a signed-in user: the connection state, the chats, and the way to a new one.
// F5 refreshes; a chat's menu (right button, the menu key) and the Delete key delete it.
StackView {
    id: screen

    required property var texts
    required property var shell
    // The screen's model (rows, connection, offline, kickedOut); none until the list is shown.
    required property var model
    signal openSettings

    // The connection icon and its name, by state.
    readonly property var connectionMarks: ({
            "disconnected": ["⊘", Theme.muted, texts.connectionDisconnected],
            "connecting": ["◌", Theme.muted, texts.connectionConnecting],
            "connected": ["●", Theme.success, texts.connectionConnected],
            "error": ["⊘", Theme.error, texts.connectionError],
            "kickedOut": ["⇄", "#FF9800", texts.connectionKickedOut]
        })
    readonly property var mark: model ? connectionMarks[model.connection] : connectionMarks["disconnected"]
    // The search field replaces the title while searching; results replace the list once typed.
    property bool searching: false

    function closeSearch() {
        searching = false;
        screen.model.search.query = "";
        rows.forceActiveFocus();
    }

    function openNewChat() {
        const newChat = screen.shell.newChat();
        newChat.chatStarted.connect(chatId => {
            screen.pop();
            screen.shell.openChat(chatId);
        });
        screen.push(newChatScreen, {
            model: newChat
        });
    }
    function askDelete(chatId) {
        deleteDialog.ask(chatId, screen.model.rows.deleteQuestion(chatId));
    }

    function openSearch() {
        searching = true;
        searchField.text = "";
        searchField.forceActiveFocus();
    }
    function openResult(found) {
        screen.shell.openChat(found.chatId, found.messageId ?? "");
    }

    Shortcut {
        sequence: "F5"
        enabled: screen.model !== null && screen.depth === 1 && screen.visible
        onActivated: screen.model.refresh()
    }
    Shortcut {
        sequence: "Ctrl+N"
        enabled: screen.model !== null && screen.depth === 1 && screen.visible
        onActivated: screen.openNewChat()
    }
    Shortcut {
        sequence: "Ctrl+F"
        enabled: screen.model !== null && screen.depth === 1 && screen.visible
        onActivated: screen.openSearch()
    }

    Component {
        id: newChatScreen
        NewChatScreen {
            texts: screen.texts
            onBack: screen.pop()
        }
    }

    Menu {
        id: rowMenu

        property string chatId

        objectName: "rowMenu"
        onClosed: if (!deleteDialog.opened) rows.forceActiveFocus()
        MenuItem {
            objectName: "deleteChat"
            text: screen.texts.actionDeleteChat
            onTriggered: screen.askDelete(rowMenu.chatId)
        }
    }

    UpdateDialog {
        id: updateDialog
        objectName: "updateDialog"
        parent: Overlay.overlay
        texts: screen.texts
        onUpdateChosen: page => screen.model.openUpdatePage(page)
    }
    Connections {
        target: screen.model
        function onUpdateAvailable(versionText, notes, url) {
            updateDialog.offer(versionText, notes, url);
        }
    }
    // The update check counts from the list's first showing.
    onModelChanged: if (model !== null) model.firstFrameShown()

    DeleteChatDialog {
        id: deleteDialog
        objectName: "deleteDialog"
        parent: screen
        texts: screen.texts
        onConfirmed: (chatId, fromServer) => screen.model.deleteChat(chatId, fromServer)
        onClosed: rows.forceActiveFocus()
    }

    focus: true
    initialItem: Page {
        focus: true
        background: Rectangle {
            color: Theme.background
        }
        header: ToolBar {
            Material.background: Theme.background
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                spacing: 4
                Label {
                    objectName: "connectionState"
                    text: screen.mark[0]
                    color: screen.mark[1]
                    font.pixelSize: 16
                    Accessible.role: Accessible.StaticText
                    Accessible.name: screen.mark[2]
                    ToolTip.visible: connectionHover.hovered
                    ToolTip.text: screen.mark[2]
                    HoverHandler {
                        id: connectionHover
                    }
                }
                Label {
                    visible: !screen.searching
                    text: screen.texts.titleChats
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                    // A long word in a narrow window gets smaller instead of running under the buttons.
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 12
                    verticalAlignment: Text.AlignVCenter
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                }
                TextField {
                    id: searchField
                    objectName: "searchField"
                    visible: screen.searching
                    placeholderText: screen.texts.actionSearch
                    Accessible.name: screen.texts.actionSearch
                    Layout.fillWidth: true
                    onTextEdited: screen.model.search.query = text
                    Keys.onEscapePressed: screen.closeSearch()
                    Keys.onDownPressed: results.forceActiveFocus()
                }
                IconButton {
                    objectName: "search"
                    glyph: screen.searching ? "✕" : "⌕"
                    name: screen.texts.actionSearch
                    onActivated: {
                        if (screen.searching)
                            screen.closeSearch();
                        else
                            screen.openSearch();
                    }
                }
                IconButton {
                    objectName: "offlineSwitch"
                    glyph: screen.model && screen.model.offline ? "⊘" : "◎"
                    name: screen.model ? screen.model.offlineSwitchText : ""
                    onActivated: screen.model.toggleOffline()
                }
                IconButton {
                    objectName: "refresh"
                    glyph: "⟳"
                    name: screen.texts.actionRefresh
                    enabled: screen.model !== null && !screen.model.refreshing
                    onActivated: screen.model.refresh()
                }
                IconButton {
                    objectName: "openSettings"
                    glyph: "⚙"
                    name: screen.texts.titleSettings
                    onActivated: screen.openSettings()
                }
            }
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            // Another device signed in with this account: the way back.
            Rectangle {
                objectName: "kickedOutBanner"
                visible: screen.model !== null && screen.model.kickedOut
                color: "#E65100"
                Layout.fillWidth: true
                Layout.preferredHeight: banner.implicitHeight + 16
                TapHandler {
                    onTapped: screen.model.reconnectHere()
                }
                RowLayout {
                    id: banner
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 8
                    Label {
                        text: screen.texts.kickedOutMessage
                        color: "white"
                        font.pixelSize: 13
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                    }
                    ActionButton {
                        objectName: "reconnectHere"
                        text: screen.texts.btnReconnectHere
                        flat: true
                        Material.foreground: "white"
                        onClicked: screen.model.reconnectHere()
                    }
                }
            }

            // What the search found: chats, then messages, newest first.
            ListView {
                id: results
                objectName: "searchResults"
                readonly property var found: screen.model ? screen.model.search : null
                visible: screen.searching && found !== null && found.query.trim().length > 0
                model: found ? found.chats.concat(found.messages) : []
                clip: true
                keyNavigationEnabled: true
                Layout.fillWidth: true
                Layout.fillHeight: true
                ScrollBar.vertical: ScrollBar {}
                Accessible.role: Accessible.List
                Accessible.name: screen.texts.actionSearch
                Keys.onEscapePressed: screen.closeSearch()
                Keys.onReturnPressed: if (results.currentIndex >= 0) screen.openResult(results.model[results.currentIndex])
                Keys.onEnterPressed: if (results.currentIndex >= 0) screen.openResult(results.model[results.currentIndex])
                delegate: ItemDelegate {
                    id: result
                    required property var modelData
                    required property int index
                    width: ListView.view.width
                    highlighted: ListView.isCurrentItem
                    onClicked: screen.openResult(result.modelData)
                    text: result.modelData.name
                    Accessible.name: result.modelData.name + (result.modelData.text ? ", " + result.modelData.text : "")
                    contentItem: ColumnLayout {
                        spacing: 2
                        RowLayout {
                            Label {
                                text: result.modelData.name
                                textFormat: Text.PlainText
                                font.weight: Font.DemiBold
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }
                            Label {
                                text: result.modelData.time ?? ""
                                font.pixelSize: 12
                                color: Theme.muted
                            }
                        }
                        Label {
                            visible: text.length > 0
                            text: result.modelData.text ?? ""
                            textFormat: Text.PlainText
                            color: Theme.muted
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                    }
                }
                Label {
                    anchors.centerIn: parent
                    visible: results.found !== null && results.found.nothingFound
                    text: screen.texts.searchNothingFound
                    color: Theme.muted
                }
            }

            ListView {
                id: rows
                objectName: "chatRows"
                model: screen.model ? screen.model.rows : null
                visible: count > 0 && !results.visible
                focus: true
                clip: true
                keyNavigationEnabled: true
                currentIndex: 0
                Layout.fillWidth: true
                Layout.fillHeight: true
                ScrollBar.vertical: ScrollBar {}
                Accessible.role: Accessible.List
                Accessible.name: screen.texts.titleChats
                Keys.onDeletePressed: {
                    const row = rows.currentItem as ChatRow;
                    if (row && row.deletable)
                        screen.askDelete(row.chatId);
                }
                Keys.onReturnPressed: if (rows.currentItem) screen.shell.openChat((rows.currentItem as ChatRow).chatId)
                Keys.onEnterPressed: if (rows.currentItem) screen.shell.openChat((rows.currentItem as ChatRow).chatId)
                Keys.onMenuPressed: {
                    const row = rows.currentItem as ChatRow;
                    if (row)
                        row.menuRequested(row.width / 2, row.height / 2);
                }
                delegate: ChatRow {
                    id: chatRow
                    texts: screen.texts
                    onClicked: {
                        rows.currentIndex = index;
                        screen.shell.openChat(chatRow.chatId);
                    }
                    onMenuRequested: (x, y) => {
                        rows.currentIndex = chatRow.index;
                        if (chatRow.deletable) {
                            rowMenu.chatId = chatRow.chatId;
                            rowMenu.popup(chatRow, x, y);
                        }
                    }
                }
            }

            Item {
                visible: rows.count === 0 && !results.visible
                Layout.fillWidth: true
                Layout.fillHeight: true
                ColumnLayout {
                    objectName: "emptyState"
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 32, implicitWidth)
                    spacing: 8
                    Label {
                        text: "✉"
                        font.pixelSize: 64
                        opacity: 0.3
                        Layout.alignment: Qt.AlignHCenter
                    }
                    Label {
                        text: screen.texts.noChats
                        font.pixelSize: 18
                        Layout.alignment: Qt.AlignHCenter
                    }
                    Label {
                        text: screen.texts.noChatsHint
                        opacity: 0.5
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignHCenter
                        Layout.fillWidth: true
                    }
                }
            }
        }

        RoundButton {
            objectName: "newChat"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 20
            width: 56
            height: 56
            text: "✎"
            font.pixelSize: 22
            highlighted: true
            ToolTip.visible: hovered
            ToolTip.text: screen.texts.actionNewChat
            Accessible.name: screen.texts.actionNewChat
            Accessible.onPressAction: screen.openNewChat()
            onClicked: screen.openNewChat()
        }
    }
}

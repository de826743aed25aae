pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import QtMultimedia
import Brivolan.Controls
import Brivolan.Models

// One conversation: the partner and the encryption state above, the messages newest at the
// bottom, and below whichever the state calls for: the answer to a key exchange, the wait for
// the partner's key, or the writing row with its progress strip. Files dropped on it are sent.
// Escape and the back arrow close it; a message's actions open on the right button, the menu key
// or Shift+F10, and Delete asks to delete it.
Page {
    id: screen

    required property var texts
    required property var chat
    // A message to show at once, highlighted (a search result); "" for none.
    property string revealMessageId
    signal closed


    function scrollToNewest() {
        messages.positionViewAtBeginning();
    }
    function showActions(entry, x, y) {
        messages.currentIndex = entry.index;
        messages.positionViewAtIndex(entry.index, ListView.Contain);
        (actions.createObject(screen, {
                messageId: entry.messageId,
                canRetry: entry.canRetry,
                attachment: entry.attachment,
                kept: entry.localUrl.length > 0,
                hasText: entry.copyText.length > 0
            }) as MessageActions).popup(entry, x, y);
    }
    function askDelete(id) {
        (ask(deleteDialog.createObject(screen)) as DeleteMessageDialog).ask(id);
    }

    objectName: "chatScreen"
    focus: true
    background: Rectangle {
        color: Theme.background
    }
    Keys.onEscapePressed: screen.closed()

    Component.onCompleted: {
        // Bubbles settle their sizes as they are laid out: the place to show is sought once they have.
        const row = revealMessageId.length > 0 ? chat.reveal(revealMessageId) : -1;
        if (row >= 0) {
            messages.highlightedId = revealMessageId;
            messages.currentIndex = row;
            messages.atNewest = false;
            Qt.callLater(messages.positionViewAtIndex, row, ListView.Center);
        } else {
            toNewest.restart();
        }
        if (input.visible)
            input.focusField();
        else
            messages.forceActiveFocus();
    }

    // Once the bubbles have their sizes.
    Timer {
        id: toNewest
        interval: 0
        onTriggered: screen.scrollToNewest()
    }

    Connections {
        target: screen.chat
        function onSent() {
            screen.scrollToNewest();
        }
        function onNotice(text) {
            notice.show(text);
        }
        function onPhotoRequested(url) {
            (photoView.createObject(screen) as PhotoView).show(url);
        }
    }

    header: ToolBar {
        Material.background: Theme.background
        RowLayout {
            anchors.fill: parent
            spacing: 8
            IconButton {
                objectName: "closeChat"
                glyph: "←"
                name: screen.texts.actionBack
                onActivated: screen.closed()
            }
            Rectangle {
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                radius: 18
                color: screen.chat.isSupport ? Theme.accent : "#1E3A66"
                Label {
                    anchors.centerIn: parent
                    text: screen.chat.isSupport ? "🎧" : screen.chat.avatarLetter
                    font.weight: Font.Bold
                }
            }
            ColumnLayout {
                spacing: 0
                Layout.fillWidth: true
                Label {
                    objectName: "chatTitle"
                    text: screen.chat.title
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "chatAddress"
                    visible: screen.chat.address.length > 0
                    text: screen.chat.address
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    opacity: 0.7
                    elide: Text.ElideMiddle
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "encryptionState"
                    visible: screen.chat.encryptionText.length > 0
                    text: (screen.chat.hasKey ? "🔒 " : "🔓 ") + screen.chat.encryptionText
                    font.pixelSize: 11
                    color: screen.chat.hasKey ? Theme.success : "#FF9800"
                }
            }
            IconButton {
                objectName: "chatMenu"
                glyph: "⋮"
                name: screen.texts.actionMore
                onActivated: (overflow.createObject(screen) as Menu).popup(this, 0, height)
            }
        }
    }

    // What only some chats show, made only for them (by a Repeater of one: Qt 6.4's Loader cannot
    // make a bound component of a delegate's file).
    Component {
        id: supportForm
        SupportForm {
            anchors.fill: parent
            texts: screen.texts
            chat: screen.chat
        }
    }
    Component {
        id: requestBanner
        KeyExchangeRequestBanner {
            objectName: "keyExchangeRequestBanner"
            Layout.fillWidth: true
            texts: screen.texts
            requester: screen.chat.requester
            requestText: screen.chat.requestText
            accepting: screen.chat.accepting
            onAccepted: screen.chat.acceptKeyExchange()
            onRejected: screen.chat.rejectKeyExchange()
        }
    }
    Component {
        id: pendingBanner
        EncryptionPendingBanner {
            objectName: "encryptionPendingBanner"
            Layout.fillWidth: true
            texts: screen.texts
            requesting: screen.chat.requestingKeys
            onRetried: screen.chat.requestKeys()
        }
    }
    Component {
        id: progressStrip
        ProgressStrip {
            Layout.fillWidth: true
            status: screen.chat.files.transferStatus
            progress: screen.chat.files.transferProgress
            percentText: screen.chat.files.transferPercent
        }
    }
    Component {
        id: spinner
        BusyIndicator {
            anchors.centerIn: parent
        }
    }

    // The menus are made when opened: a chat opens without them.
    Component {
        id: overflow
        Menu {
            onClosed: destroy()
            MenuItem {
                objectName: "showStatistics"
                text: screen.texts.menuStatistics
                onTriggered: screen.ask(statistics.createObject(screen)).open()
            }
        }
    }
    Component {
        id: actions
        MessageActions {
            texts: screen.texts
            onClosed: {
                if (!screen.asking)
                    messages.forceActiveFocus();
                destroy();
            }
            onRetry: id => screen.chat.retry(id)
            onReply: id => {
                screen.chat.composer.replyTo(id);
                input.focusField();
            }
            onCopy: id => screen.chat.copyText(id)
            onOpenAttachment: id => screen.chat.files.openAttachment(id)
            onSave: id => screen.saveAs(id)
            onShowInFolder: id => screen.chat.files.showInFolder(id)
            onRemove: id => screen.askDelete(id)
        }
    }

    Component {
        id: deleteDialog
        DeleteMessageDialog {
            objectName: "deleteMessageDialog"
            texts: screen.texts
            onConfirmed: (id, fromServer) => screen.chat.deleteMessage(id, fromServer)
        }
    }
    Component {
        id: statistics
        StatisticsDialog {
            texts: screen.texts
            lines: screen.chat.statistics()
            safetyNumber: screen.chat.safetyNumber
        }
    }
    // A dialog made for one question and gone with its answer; the messages have the keyboard again.
    property bool asking: false
    function ask(dialog) {
        asking = true;
        dialog.closed.connect(() => {
            dialog.destroy();
            if (screen === null)
                return; // the chat went while it asked
            screen.asking = false;
            messages.forceActiveFocus();
        });
        return dialog;
    }

    // The pickers and the photo view are made when asked for: the chat opens without them.
    Component {
        id: photoPicker
        FileDialog {
            fileMode: FileDialog.OpenFiles
            nameFilters: [screen.texts.filterImages + " (*.jpg *.jpeg *.png *.gif *.webp *.bmp *.heic)"]
            onAccepted: screen.chat.files.sendFiles(selectedFiles, true)
        }
    }
    Component {
        id: filePicker
        FileDialog {
            fileMode: FileDialog.OpenFile
            onAccepted: screen.chat.files.sendFiles([selectedFile], false)
        }
    }
    Component {
        id: saveDialog
        FileDialog {
            required property string messageId
            fileMode: FileDialog.SaveFile
            currentFile: screen.chat.files.suggestedFile(messageId)
            onAccepted: screen.chat.files.saveAs(messageId, selectedFile)
        }
    }
    // Where a photo comes from: the gallery (the file dialog, several at once) or the camera.
    Component {
        id: photoSource
        Menu {
            objectName: "photoSource"
            onClosed: destroy()
            MenuItem {
                objectName: "photoGallery"
                text: screen.texts.photoGallery
                onTriggered: screen.pick(photoPicker, {})
            }
            MenuItem {
                objectName: "photoCamera"
                text: screen.texts.photoCamera
                onTriggered: screen.openCamera()
            }
        }
    }
    Component {
        id: cameras
        MediaDevices {}
    }
    Component {
        id: camera
        CameraView {
            texts: screen.texts
            file: screen.chat.files.cameraFile()
            onTaken: path => screen.chat.files.sendCameraPhoto(path)
            onClosed: destroy()
        }
    }
    function openCamera() {
        const devices = cameras.createObject(screen) as MediaDevices;
        const found = devices.videoInputs.length > 0;
        devices.destroy();
        if (found)
            (camera.createObject(screen) as CameraView).open();
        else
            notice.show(texts.errorNoCamera);
    }
    Component {
        id: photoView
        PhotoView {
            texts: screen.texts
            onClosed: destroy()
        }
    }
    function pick(dialog, properties) {
        const picker = dialog.createObject(screen, properties);
        picker.accepted.connect(() => picker.destroy());
        picker.rejected.connect(() => picker.destroy());
        picker.open();
    }
    function saveAs(id) {
        pick(saveDialog, {
            messageId: id
        });
    }

    // Files are taken only where they may be sent: the partner's key known, not the support chat.
    DropArea {
        enabled: screen.chat.bottomBar === ChatScreenModel.Input && !screen.chat.isSupport
        anchors.fill: parent
        keys: ["text/uri-list"]
        onDropped: drop => {
            screen.chat.files.sendDropped(drop.urls);
            drop.accept();
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Repeater {
                model: screen.chat.area === ChatScreenModel.Loading ? 1 : 0
                delegate: spinner
            }
            Label {
                anchors.centerIn: parent
                visible: screen.chat.area === ChatScreenModel.Error
                text: screen.chat.errorText
                color: Theme.error
                wrapMode: Text.WordWrap
            }
            Repeater {
                model: screen.chat.area === ChatScreenModel.SupportForm ? 1 : 0
                delegate: supportForm
            }
            ColumnLayout {
                objectName: "emptyChat"
                anchors.centerIn: parent
                visible: screen.chat.area === ChatScreenModel.Empty
                Label {
                    text: "💬"
                    font.pixelSize: 64
                    opacity: 0.3
                    Layout.alignment: Qt.AlignHCenter
                }
                Label {
                    text: screen.texts.startConversation
                    opacity: 0.6
                    Layout.alignment: Qt.AlignHCenter
                }
            }

            ListView {
                id: messages
                objectName: "messageList"
                // The message a search result opened at.
                property string highlightedId
                anchors.fill: parent
                visible: screen.chat.area === ChatScreenModel.Messages
                model: screen.chat.messages
                verticalLayoutDirection: ListView.BottomToTop
                clip: true
                keyNavigationEnabled: true
                reuseItems: true
                cacheBuffer: 800
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                Accessible.role: Accessible.List
                Accessible.name: screen.chat.title
                // A new message at the newest end stays in view while the reader is there.
                property bool atNewest: true
                onContentYChanged: atNewest = atYEnd
                onContentHeightChanged: if (atNewest) toNewest.restart()
                onHeightChanged: if (atNewest) toNewest.restart()
                // The oldest message reached: the page before it is loaded.
                onAtYBeginningChanged: if (atYBeginning && count > 0) screen.chat.loadOlder()
                Keys.onDeletePressed: if (currentItem) screen.askDelete((currentItem as MessageBubble).messageId)
                Keys.onMenuPressed: if (currentItem) screen.showActions(currentItem as MessageBubble, 40, 20)
                Keys.onPressed: event => {
                    if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier) && currentItem) {
                        screen.showActions(currentItem as MessageBubble, 40, 20);
                        event.accepted = true;
                    } else if (event.matches(StandardKey.Copy) && currentItem) {
                        screen.chat.copyText((currentItem as MessageBubble).messageId);
                        event.accepted = true;
                    } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && currentItem) {
                        const entry = currentItem as MessageBubble;
                        if (entry.attachment)
                            screen.chat.files.openAttachment(entry.messageId);
                        event.accepted = true;
                    }
                }
                delegate: MessageBubble {
                    id: bubble
                    texts: screen.texts
                    current: ListView.isCurrentItem && messages.activeFocus
                    highlighted: messages.highlightedId === messageId
                    onMenuRequested: (x, y) => screen.showActions(bubble, x, y)
                    onOpenRequested: screen.chat.files.openAttachment(messageId)
                    onSaveRequested: screen.saveAs(messageId)
                    onRetryRequested: screen.chat.retry(messageId)
                }
            }

            // A short message over the list, gone after a few seconds.
            Notice {
                id: notice
                objectName: "notice"
            }
        }

        // The message being answered.
        Rectangle {
            objectName: "replyBar"
            visible: screen.chat.composer.replying && screen.chat.area !== ChatScreenModel.SupportForm
            color: Theme.surface
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                spacing: 8
                Rectangle {
                    width: 3
                    color: Theme.accent
                    Layout.fillHeight: true
                    Layout.topMargin: 6
                    Layout.bottomMargin: 6
                }
                Label {
                    text: screen.chat.composer.replyToText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }
                IconButton {
                    objectName: "cancelReply"
                    glyph: "✕"
                    name: screen.texts.actionCancelReply
                    onActivated: screen.chat.composer.cancelReply()
                }
            }
        }

        Repeater {
            model: screen.chat.bottomBar === ChatScreenModel.Request ? 1 : 0
            delegate: requestBanner
        }
        Repeater {
            model: screen.chat.bottomBar === ChatScreenModel.Pending ? 1 : 0
            delegate: pendingBanner
        }

        // The running upload or download.
        Repeater {
            model: screen.chat.bottomBar === ChatScreenModel.Input && screen.chat.files.transferStatus.length > 0 ? 1 : 0
            delegate: progressStrip
        }

        MessageInput {
            id: input
            objectName: "messageInput"
            visible: screen.chat.bottomBar === ChatScreenModel.Input
            texts: screen.texts
            chat: screen.chat
            Layout.fillWidth: true
            onPhotoRequested: (photoSource.createObject(screen) as Menu).popup(input, 8, -8)
            onFileRequested: screen.pick(filePicker, {})
        }
    }
}

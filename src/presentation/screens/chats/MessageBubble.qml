pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// One entry of the message list: the day above it when it starts one, then a system notice or a
// bubble on the writer's side with the quoted reply, the text or the attachment, and a footer of
// lock, time and delivery mark. The right button, the menu key and a long press ask for its
// actions; text can be selected and copied.
Item {
    id: entry

    required property int index
    required property string messageId
    required property string content
    required property bool isMine
    required property string body
    required property string replyToText
    required property string time
    required property string status
    required property bool encrypted
    required property string divider
    required property string fileName
    required property string sizeText
    required property string fileIcon
    required property string localUrl
    required property bool busy
    required property bool canRetry
    required property string copyText
    required property string accessibleName
    required property var texts
    property bool current: false
    property bool highlighted: false

    signal menuRequested(real x, real y)
    signal openRequested
    signal saveRequested
    signal retryRequested

    readonly property bool attachment: content === "file" || content === "image"
    readonly property var statusMarks: ({ "sending": "🕓", "sent": "✓", "delivered": "✓✓", "read": "✓✓", "failed": "⚠" })
    readonly property color textColor: isMine ? "white" : "#C4C7CC"

    width: ListView.view ? ListView.view.width : 400
    height: column.implicitHeight + 8
    Accessible.role: Accessible.ListItem
    Accessible.name: accessibleName

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 4
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 4

        // The pieces only some entries have are made only for them (a Repeater of one: Qt 6.4's
        // Loader cannot make a bound component here): the list makes many entries.
        Repeater {
            model: entry.divider.length > 0 ? 1 : 0
            delegate: Label {
                objectName: "dayDivider"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 6
                text: entry.divider
                font.pixelSize: 12
                color: Theme.muted
                leftPadding: 12
                rightPadding: 12
                topPadding: 3
                bottomPadding: 3
                background: Rectangle {
                    radius: 12
                    color: Theme.surface
                    opacity: 0.8
                }
            }
        }

        Repeater {
            model: entry.content === "system" ? 1 : 0
            delegate: Label {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: column.width * 0.85
                text: "🔒 " + entry.body
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: "#C4C7CC"
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                leftPadding: 12
                rightPadding: 12
                topPadding: 6
                bottomPadding: 6
                background: Rectangle {
                    radius: 12
                    color: Theme.surface
                    opacity: 0.7
                }
            }
        }

        Rectangle {
            id: bubble
            visible: entry.content !== "system"
            color: entry.isMine ? Theme.accent : "#262A31"
            radius: 16
            border.width: entry.current || entry.highlighted ? 2 : 0
            border.color: entry.highlighted ? "#FFD54F" : Theme.foreground
            implicitWidth: Math.min(inner.implicitWidth + 24, column.width * 0.75)
            implicitHeight: inner.implicitHeight + 16
            Layout.alignment: entry.isMine ? Qt.AlignRight : Qt.AlignLeft
            Layout.preferredWidth: implicitWidth

            // The lower corner on the writer's side is nearly square (drawn under the bubble, whose
            // outline marks the current message).
            Rectangle {
                z: -1
                width: 16
                height: 16
                radius: 4
                color: bubble.color
                anchors.bottom: parent.bottom
                anchors.left: entry.isMine ? undefined : parent.left
                anchors.right: entry.isMine ? parent.right : undefined
            }

            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: eventPoint => entry.menuRequested(eventPoint.position.x, eventPoint.position.y)
            }
            TapHandler {
                onLongPressed: entry.menuRequested(bubble.width / 2, bubble.height / 2)
            }

            ColumnLayout {
                id: inner
                anchors.fill: parent
                anchors.margins: 8
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 4

                Repeater {
                    model: entry.replyToText.length > 0 ? 1 : 0
                    delegate: Label {
                        objectName: "quote"
                        Layout.fillWidth: true
                        Layout.maximumWidth: column.width * 0.75 - 24
                        text: entry.replyToText
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 12
                        color: entry.textColor
                        opacity: 0.7
                        padding: 6
                        background: Rectangle {
                            radius: 8
                            color: Theme.background
                            opacity: 0.3
                        }
                    }
                }

                TextEdit {
                    visible: !entry.attachment
                    text: entry.body
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    persistentSelection: true
                    wrapMode: TextEdit.Wrap
                    color: entry.textColor
                    selectionColor: "#80FFFFFF"
                    font.pixelSize: 14
                    activeFocusOnPress: false
                    Layout.fillWidth: true
                    Layout.maximumWidth: column.width * 0.75 - 24
                    Accessible.ignored: true
                }

                // Made for attachments only: most bubbles are text.
                Repeater {
                    model: entry.attachment ? 1 : 0
                    delegate: FileContent {
                        objectName: "attachment"
                        Layout.fillWidth: true
                        Layout.preferredWidth: isImage ? Math.min(column.width * 0.75 - 24, 320) : implicitWidth
                        Layout.maximumWidth: column.width * 0.75 - 24
                        isImage: entry.content === "image"
                        fileName: entry.fileName
                        sizeText: entry.sizeText
                        fileIcon: entry.fileIcon
                        localUrl: entry.localUrl
                        busy: entry.busy
                        textColor: entry.textColor
                        saveName: entry.texts.actionSaveAs
                        onOpenRequested: entry.openRequested()
                        onSaveRequested: entry.saveRequested()
                    }
                }

                RowLayout {
                    spacing: 4
                    Layout.alignment: Qt.AlignRight
                    Label {
                        visible: entry.encrypted
                        text: "🔒"
                        font.pixelSize: 10
                        color: Theme.success
                    }
                    Label {
                        text: entry.time
                        font.pixelSize: 10
                        color: entry.textColor
                        opacity: 0.6
                    }
                    Label {
                        visible: entry.status.length > 0
                        text: entry.statusMarks[entry.status] ?? ""
                        font.pixelSize: 11
                        color: entry.status === "failed" ? Theme.error : entry.textColor
                        opacity: entry.status === "failed" ? 1 : 0.7
                        TapHandler {
                            enabled: entry.canRetry
                            onTapped: entry.retryRequested()
                        }
                    }
                }
            }
        }
    }
}

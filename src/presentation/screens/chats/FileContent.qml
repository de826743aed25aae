import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// The inside of a file or photo message: a photo from its local copy (or a placeholder to fetch
// it), or a row of type mark, name and size with its state; a click opens it, except while busy.
Item {
    id: content

    required property bool isImage
    required property string fileName
    required property string sizeText
    required property string fileIcon
    required property string localUrl
    required property bool busy
    required property color textColor
    required property string saveName
    signal openRequested
    signal saveRequested

    readonly property bool hasLocal: localUrl.length > 0
    readonly property bool showsPhoto: isImage && hasLocal && photo.status !== Image.Error
    readonly property var icons: ({ "image": "🖼", "video": "🎞", "audio": "🎵", "pdf": "📕", "file": "📄" })

    implicitWidth: isImage ? 240 : row.implicitWidth
    // A photo has its height before it is loaded, so that the list never moves under the reader.
    implicitHeight: !isImage ? row.implicitHeight : showsPhoto ? 220 : 140

    TapHandler {
        enabled: !content.busy
        onTapped: content.openRequested()
    }

    Rectangle {
        visible: content.isImage
        anchors.fill: parent
        radius: 8
        color: content.showsPhoto ? "#000000" : Qt.rgba(1, 1, 1, 0.1)
        clip: true
        Image {
            id: photo
            anchors.fill: parent
            visible: content.showsPhoto
            source: content.isImage && content.hasLocal ? content.localUrl : ""
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            sourceSize.width: 640
        }
        ColumnLayout {
            visible: !content.showsPhoto
            anchors.centerIn: parent
            opacity: 0.5
            Loader {
                active: content.busy
                visible: active
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
                Layout.alignment: Qt.AlignHCenter
                sourceComponent: BusyIndicator {}
            }
            Label {
                visible: !content.busy
                text: "⤓"
                font.pixelSize: 32
                color: content.textColor
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                text: content.sizeText
                font.pixelSize: 11
                color: content.textColor
                Layout.alignment: Qt.AlignHCenter
            }
        }
        ToolButton {
            visible: content.showsPhoto && !content.busy
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 4
            text: "💾"
            focusPolicy: Qt.NoFocus
            background: Rectangle {
                radius: width / 2
                color: "#99000000"
            }
            ToolTip.visible: hovered
            ToolTip.text: content.saveName
            Accessible.name: content.saveName
            Accessible.onPressAction: content.saveRequested()
            onClicked: content.saveRequested()
        }
    }

    RowLayout {
        id: row
        visible: !content.isImage
        anchors.fill: parent
        spacing: 8
        Label {
            text: content.icons[content.fileIcon] ?? "📄"
            font.pixelSize: 26
            opacity: 0.9
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label {
                text: content.fileName
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.Medium
                color: content.textColor
                wrapMode: Text.WrapAnywhere
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.maximumWidth: 220
            }
            Label {
                text: content.sizeText
                font.pixelSize: 11
                color: content.textColor
                opacity: 0.6
            }
        }
        Loader {
            active: content.busy
            visible: active
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
            sourceComponent: BusyIndicator {}
        }
        Label {
            visible: !content.busy
            text: content.hasLocal ? "✓" : "⤓"
            font.pixelSize: 16
            color: content.textColor
            opacity: 0.7
        }
        ToolButton {
            visible: !content.busy
            text: "💾"
            focusPolicy: Qt.NoFocus
            ToolTip.visible: hovered
            ToolTip.text: content.saveName
            Accessible.name: content.saveName
            Accessible.onPressAction: content.saveRequested()
            onClicked: content.saveRequested()
        }
    }
}

import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// The partner asks for a key exchange: who asks, and the answers. Accepting stays busy until the
// request leaves the chat.
Rectangle {
    id: banner

    required property var texts
    required property string requester
    required property string requestText
    required property bool accepting
    signal accepted
    signal rejected

    color: Qt.rgba(0.31, 0.56, 0.97, 0.12)
    implicitHeight: column.implicitHeight + 24

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.border
    }
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 6
        Label {
            text: "🔑"
            font.pixelSize: 28
            color: Theme.accent
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: banner.requester
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: Font.Bold
            color: Theme.accent
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "requestText"
            text: banner.requestText
            font.pixelSize: 13
            opacity: 0.75
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        RowLayout {
            spacing: 12
            Layout.alignment: Qt.AlignHCenter
            ActionButton {
                objectName: "rejectKeyExchange"
                text: banner.texts.btnReject
                flat: true
                enabled: !banner.accepting
                Material.foreground: Theme.error
                onClicked: banner.rejected()
            }
            ActionButton {
                objectName: "acceptKeyExchange"
                text: (banner.accepting ? "     " : "✓ ") + banner.texts.btnAccept
                Accessible.name: banner.texts.btnAccept
                highlighted: true
                busy: banner.accepting
                onClicked: banner.accepted()
            }
        }
    }
}

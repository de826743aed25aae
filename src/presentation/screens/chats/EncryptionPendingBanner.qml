import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// No key of the partner yet: nothing can be written until it comes; Retry asks once more.
Rectangle {
    id: banner

    required property var texts
    required property bool requesting
    signal retried

    color: Qt.rgba(1, 0.6, 0, 0.12)
    implicitHeight: row.implicitHeight + 20

    Rectangle {
        width: parent.width
        height: 1
        color: "#FF9800"
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 10
        spacing: 10
        Label {
            text: "🔓"
            font.pixelSize: 20
            color: "#E65100"
        }
        Label {
            text: banner.texts.encryptionPendingText
            font.pixelSize: 12
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        ActionButton {
            objectName: "retryKeyExchange"
            text: (banner.requesting ? "     " : "⟳ ") + banner.texts.btnRetry
            Accessible.name: banner.texts.btnRetry
            flat: true
            busy: banner.requesting
            onClicked: banner.retried()
        }
    }
}

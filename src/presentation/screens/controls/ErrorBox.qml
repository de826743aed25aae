import QtQuick
import QtQuick.Layouts

// A failure shown under a form, selectable so that it can be copied.
Rectangle {
    id: box

    property string text

    visible: text.length > 0
    Layout.fillWidth: true
    implicitHeight: message.implicitHeight + 24
    radius: 8
    color: Qt.rgba(0.94, 0.33, 0.31, 0.12)
    border.color: Theme.error

    TextEdit {
        id: message
        anchors.fill: parent
        anchors.margins: 12
        text: box.text
        readOnly: true
        selectByMouse: true
        wrapMode: Text.Wrap
        color: Theme.error
        font.pixelSize: 13
        Accessible.role: Accessible.StaticText
        Accessible.name: box.text
    }
}

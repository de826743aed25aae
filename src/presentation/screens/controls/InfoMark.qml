import QtQuick
import QtQuick.Controls.Material

// A small circled "i" before a note (no font here is sure to have the sign).
Rectangle {
    implicitWidth: 16
    implicitHeight: 16
    radius: 8
    color: "transparent"
    border.color: Theme.muted
    Accessible.ignored: true

    Label {
        anchors.centerIn: parent
        text: "i"
        color: Theme.muted
        font.pixelSize: 11
        font.weight: Font.Bold
    }
}

import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// The mail sign, the product's name and a line under it.
ColumnLayout {
    id: header

    property string subtitle

    spacing: 8
    Layout.fillWidth: true

    Label {
        text: "✉"
        font.pixelSize: 44
        color: Theme.accent
        horizontalAlignment: Text.AlignHCenter
        Layout.fillWidth: true // a nested layout grows only as far as a child of it does
    }
    Label {
        text: "Brivolan"
        font.pixelSize: 30
        font.weight: Font.Bold
        horizontalAlignment: Text.AlignHCenter
        Layout.fillWidth: true
    }
    Label {
        text: header.subtitle
        color: Theme.muted
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        Layout.fillWidth: true
    }
}

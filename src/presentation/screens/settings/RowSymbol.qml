import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// The symbol at the start of a settings row; the row's name says what it is.
Label {
    color: Theme.muted
    font.pixelSize: 18
    horizontalAlignment: Text.AlignHCenter
    Layout.preferredWidth: 28
    Accessible.ignored: true
}

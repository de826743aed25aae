import QtQuick
import QtQuick.Controls.Material

ApplicationWindow {
    width: 420
    height: 760
    visible: true
    title: "Brivolan"

    Material.theme: Material.Dark
}

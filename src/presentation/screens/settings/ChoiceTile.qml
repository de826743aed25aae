import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// A setting chosen from a short list: a symbol, its title, and a drop-down of the entries; in a
// narrow window the drop-down goes under the title.
GridLayout {
    id: tile

    property string glyph
    property string title
    property var choices: []
    property int currentIndex: -1
    property alias box: box
    signal chosen(int index)

    Layout.fillWidth: true
    Layout.leftMargin: 10
    Layout.rightMargin: 10
    columns: width < 400 ? 2 : 3
    columnSpacing: 14

    RowSymbol {
        text: tile.glyph
        Layout.rowSpan: tile.columns === 2 ? 2 : 1
    }
    Label {
        text: tile.title
        font.pixelSize: 15
        wrapMode: Text.WordWrap
        // The layout may keep the height of a narrower pass: the text stays level with the box.
        verticalAlignment: Text.AlignVCenter
        Layout.fillWidth: true
    }
    ComboBox {
        id: box
        objectName: "choice"
        model: tile.choices
        currentIndex: tile.currentIndex
        Layout.preferredWidth: 150
        Accessible.name: tile.title
        onActivated: index => tile.chosen(index)
        // The box's own text field repeats the choice the box already reports.
        Component.onCompleted: contentItem.Accessible.ignored = true
    }
}

import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// A setting that is on or off: a symbol, a title and a line under it, and the switch at its end.
// A click, Space, Enter and the accessibility bus's press action toggle it.
SwitchDelegate {
    id: row

    property string glyph
    property string subtitle

    Layout.fillWidth: true
    padding: 10
    focusPolicy: Qt.StrongFocus
    Accessible.name: text
    Accessible.description: subtitle
    Accessible.onPressAction: row.flip()
    Keys.onReturnPressed: row.flip()
    Keys.onEnterPressed: row.flip()

    function flip() {
        toggle();
        toggled();
    }

    background: Rectangle {
        color: row.visualFocus || row.hovered ? Theme.surface : "transparent"
        radius: 6
    }
    contentItem: RowLayout {
        spacing: 14
        RowSymbol {
            text: row.glyph
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Layout.rightMargin: row.indicator.width + 8
            Label {
                text: row.text
                font.pixelSize: 15
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
            Label {
                visible: text.length > 0
                text: row.subtitle
                color: Theme.muted
                font.pixelSize: 12
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
        }
    }
}

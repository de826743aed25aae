import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// One row of the settings: a symbol (or a letter in a circle), a title and a line under it, and at
// its end a chevron or a mark. A click, Enter, Space and the accessibility bus's press action
// activate it.
ItemDelegate {
    id: tile

    property string glyph
    // A letter in a circle in place of the symbol (the account).
    property string avatar
    property string title
    property string subtitle
    property color titleColor: Theme.foreground
    property bool chevron: false
    // A mark at the end of a row without an action.
    property string mark
    property color markColor: Theme.success
    // A row that only informs takes no focus and no click.
    property bool interactive: true
    signal activated

    Layout.fillWidth: true
    focusPolicy: interactive ? Qt.StrongFocus : Qt.NoFocus
    hoverEnabled: interactive
    padding: 10
    Accessible.name: title
    Accessible.description: subtitle
    Accessible.onPressAction: tile.press()
    Keys.onReturnPressed: tile.press()
    Keys.onEnterPressed: tile.press()
    onClicked: tile.press()

    function press() {
        if (interactive)
            activated();
    }

    background: Rectangle {
        color: tile.visualFocus || tile.hovered ? Theme.surface : "transparent"
        radius: 6
    }
    contentItem: RowLayout {
        spacing: 14
        RowSymbol {
            visible: tile.avatar.length === 0
            text: tile.glyph
        }
        Rectangle {
            visible: tile.avatar.length > 0
            width: 40
            height: 40
            radius: 20
            color: "#24344F"
            Layout.preferredWidth: 40
            Label {
                anchors.centerIn: parent
                text: tile.avatar
                font.pixelSize: 18
                font.weight: Font.Bold
                Accessible.ignored: true
            }
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label {
                text: tile.title
                color: tile.titleColor
                font.pixelSize: 15
                textFormat: Text.PlainText
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                visible: text.length > 0
                text: tile.subtitle
                color: Theme.muted
                font.pixelSize: 12
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
        }
        Label {
            visible: tile.chevron || tile.mark.length > 0
            text: tile.chevron ? "›" : tile.mark
            color: tile.chevron ? Theme.muted : tile.markColor
            font.pixelSize: 20
            Accessible.ignored: true
        }
    }
}

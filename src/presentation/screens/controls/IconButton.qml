import QtQuick
import QtQuick.Controls.Material

// A tool button showing a symbol, named for the accessibility bus and its tooltip by a plain word;
// a click, Enter, Space and the bus's press action all activate it.
ToolButton {
    id: button

    required property string glyph
    required property string name
    signal activated

    text: glyph
    font.pixelSize: 18
    focusPolicy: Qt.TabFocus
    Accessible.name: name
    Accessible.onPressAction: if (button.enabled) button.activated()
    ToolTip.visible: hovered && name.length > 0
    ToolTip.text: name
    Keys.onReturnPressed: if (button.enabled) button.activated()
    Keys.onEnterPressed: if (button.enabled) button.activated()
    onClicked: activated()
}

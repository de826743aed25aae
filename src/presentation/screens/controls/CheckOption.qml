import QtQuick
import QtQuick.Controls.Material

// A check box whose text wraps rather than being cut short, named for the accessibility bus by its
// text; the bus's press action toggles it and reports the change as a click does.
CheckBox {
    id: box

    Accessible.name: text
    Accessible.onPressAction: {
        box.toggle();
        box.toggled();
    }

    contentItem: Text {
        text: box.text
        font: box.font
        color: box.enabled ? box.Material.foreground : box.Material.hintTextColor
        wrapMode: Text.WordWrap
        verticalAlignment: Text.AlignVCenter
        leftPadding: !box.mirrored ? box.indicator.width + box.spacing : 0
        rightPadding: box.mirrored ? box.indicator.width + box.spacing : 0
    }
}

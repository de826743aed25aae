import QtQuick
import QtQuick.Controls.Material

// A check box whose text wraps rather than being cut short, named for the accessibility bus by its
// text; the bus's toggle and press actions report the change as a click does (Qt's own handling
// of them sets `checked` without `toggled`).
CheckBox {
    id: box

    function flip() {
        if (!enabled)
            return;
        toggle();
        toggled();
    }

    Accessible.name: text
    Accessible.onPressAction: box.flip()
    Accessible.onToggleAction: box.flip()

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

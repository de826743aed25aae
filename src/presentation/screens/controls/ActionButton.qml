import QtQuick
import QtQuick.Controls.Material

// A button that Enter, Space and the accessibility bus's press action activate as a click does.
// While busy it is disabled and shows a small progress indicator. A text too long for one line
// wraps rather than being cut short.
Button {
    id: button

    property bool busy: false

    enabled: !busy
    // The text moves clear of the progress indicator while it shows.
    leftPadding: busy ? 44 : undefined
    Accessible.name: text
    Accessible.onPressAction: if (button.enabled) button.clicked()
    Keys.onReturnPressed: if (button.enabled) button.clicked()
    Keys.onEnterPressed: if (button.enabled) button.clicked()

    contentItem: Text {
        text: button.text
        font: button.font
        color: !button.enabled ? button.Material.hintTextColor
             : button.flat && button.highlighted ? button.Material.accentColor
             : button.highlighted ? button.Material.primaryHighlightedTextColor : button.Material.foreground
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    BusyIndicator {
        anchors.verticalCenter: parent.verticalCenter
        x: 12
        width: 24
        height: 24
        running: button.busy
        visible: running
    }
}

import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

// A screen of one centred column of readable width that scrolls when the window is short. With a
// back text it has a back button, and Escape goes back too.
Page {
    id: page

    // The back button's accessible name; none: the screen has no way back.
    property string backText
    // What gets the keyboard focus when the screen is shown.
    property Item initialFocus
    default property alias content: column.data
    signal back

    // A short message at the bottom of the screen.
    function notify(message) {
        notice.show(message);
    }

    background: Rectangle {
        color: Theme.background
    }
    header: ToolBar {
        visible: page.backText.length > 0
        height: visible ? implicitHeight : 0
        Material.background: Theme.background
        ToolButton {
            objectName: "back"
            text: "←"
            font.pixelSize: 20
            focusPolicy: Qt.NoFocus
            Accessible.name: page.backText
            Accessible.onPressAction: page.back()
            onClicked: page.back()
        }
    }
    // The keyboard's place stays in view: a Tab to a control below the fold scrolls to it.
    readonly property Item focusedItem: Window.activeFocusItem
    onFocusedItemChanged: flick.reveal(focusedItem)
    Keys.onEscapePressed: if (page.backText.length > 0) page.back()
    StackView.onActivated: if (page.initialFocus) page.initialFocus.forceActiveFocus()
    Component.onCompleted: if (page.initialFocus) page.initialFocus.forceActiveFocus()

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        function reveal(item: Item) {
            let inside = item;
            while (inside && inside !== column)
                inside = inside.parent;
            if (!inside)
                return;
            const top = item.mapToItem(column, 0, 0).y + column.y - 12;
            const bottom = top + item.height + 24;
            const most = Math.max(0, flick.contentHeight - flick.height);
            if (top < flick.contentY)
                flick.contentY = Math.max(0, top);
            else if (bottom > flick.contentY + flick.height)
                flick.contentY = Math.min(most, bottom - flick.height);
        }

        ColumnLayout {
            id: column
            x: (flick.width - width) / 2
            y: 24
            width: Math.min(flick.width - 48, Theme.formWidth)
            spacing: 12
        }
    }

    Notice {
        id: notice
        objectName: "notice"
    }
}

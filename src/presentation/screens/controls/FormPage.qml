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

import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// One way to sign in: a coloured square with a letter, the title and subtitle, and at the right
// its badge or, when it leads somewhere, a chevron. A disabled card is half transparent and
// cannot be pressed.
ItemDelegate {
    id: card

    property string letter
    property color tint
    property string title
    property string subtitle
    property string badge

    Layout.fillWidth: true
    focusPolicy: Qt.StrongFocus // a delegate takes no Tab focus by default
    opacity: enabled ? 1 : 0.5
    padding: 14
    Accessible.name: title
    Accessible.description: badge.length > 0 ? subtitle + " · " + badge : subtitle
    Accessible.onPressAction: if (card.enabled) card.clicked()
    Keys.onReturnPressed: if (card.enabled) card.clicked()
    Keys.onEnterPressed: if (card.enabled) card.clicked()

    background: Rectangle {
        radius: 12
        color: card.hovered ? "#1C1F24" : Theme.surface
        border.color: card.visualFocus ? Theme.accent : Theme.border
        border.width: card.visualFocus ? 2 : 1
    }
    // In a narrow window the badge goes under the texts, so that the title keeps its width.
    readonly property bool narrow: width < 420

    component Badge: Label {
        font.pixelSize: 11
        color: Theme.muted
        leftPadding: 8
        rightPadding: 8
        topPadding: 3
        bottomPadding: 3
        background: Rectangle {
            radius: 8
            color: Theme.border
        }
    }

    contentItem: RowLayout {
        spacing: 14
        Rectangle {
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            radius: 10
            color: card.tint
            Label {
                anchors.centerIn: parent
                text: card.letter
                color: "white"
                font.pixelSize: 20
                font.weight: Font.Bold
            }
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label {
                text: card.title
                font.weight: Font.DemiBold
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
            Label {
                text: card.subtitle
                color: Theme.muted
                font.pixelSize: 12
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
            Badge {
                text: card.badge
                visible: card.badge.length > 0 && card.narrow
                Layout.topMargin: 4
            }
        }
        Badge {
            text: card.badge
            visible: card.badge.length > 0 && !card.narrow
        }
        Label {
            visible: card.enabled && card.badge.length === 0
            text: "›"
            font.pixelSize: 22
            color: Theme.muted
        }
    }
}

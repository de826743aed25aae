import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

// A section's heading; with `rule`, a thin line follows it to the right edge.
RowLayout {
    id: section

    property string text
    property bool upperCase: false
    property bool rule: false

    Layout.fillWidth: true
    Layout.topMargin: 12
    spacing: 8

    Label {
        text: section.upperCase ? section.text.toUpperCase() : section.text
        color: Theme.muted
        font.pixelSize: 12
        font.weight: Font.DemiBold
        font.letterSpacing: section.upperCase ? 1 : 0
        // Without a rule it takes the row and wraps only in a narrow window; with one (the short
        // names of the settings) it keeps its own width and the rule takes the rest.
        wrapMode: Text.WordWrap
        Layout.fillWidth: !section.rule
    }
    Rectangle {
        visible: section.rule
        Layout.fillWidth: true
        height: 1
        color: Theme.border
    }
}

import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// A framed guide: its heading and the steps numbered from 1, warnings bold in the error colour.
Rectangle {
    id: box

    property string heading
    // [{text, isWarning}, …]
    property var steps: []

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 24
    radius: 10
    color: Theme.surface
    border.color: Theme.border

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 6

        Label {
            text: box.heading
            font.weight: Font.DemiBold
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
        }
        Repeater {
            model: box.steps
            delegate: RowLayout {
                id: step
                required property var modelData
                required property int index
                Layout.fillWidth: true
                spacing: 8
                Label {
                    text: (step.index + 1) + "."
                    color: Theme.muted
                    Layout.alignment: Qt.AlignTop
                }
                Label {
                    text: step.modelData.text
                    wrapMode: Text.WordWrap
                    font.bold: step.modelData.isWarning
                    color: step.modelData.isWarning ? Theme.error : Theme.foreground
                    Layout.fillWidth: true
                }
            }
        }
    }
}

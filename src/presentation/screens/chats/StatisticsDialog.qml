pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// The chat's figures: messages loaded, files kept here and the room they take; and the safety
// number the two sides compare, once both keys are known.
Dialog {
    id: dialog

    required property var texts
    required property var lines
    required property string safetyNumber

    objectName: "statisticsDialog"
    title: texts.statsChatTitle
    modal: true
    anchors.centerIn: parent
    ColumnLayout {
        spacing: 6
        Repeater {
            model: dialog.lines
            Label {
                required property string modelData
                text: modelData
            }
        }
        SectionLabel {
            visible: dialog.safetyNumber.length > 0
            text: dialog.texts.safetyNumberTitle
            Layout.topMargin: 12
        }
        Label {
            objectName: "safetyNumber"
            visible: dialog.safetyNumber.length > 0
            text: dialog.safetyNumber
            font.family: "monospace"
            font.pixelSize: 16
            // Rows of four groups.
            wrapMode: Text.WordWrap
            Layout.maximumWidth: 240
            Accessible.name: dialog.texts.safetyNumberTitle + " " + dialog.safetyNumber
        }
        Label {
            visible: dialog.safetyNumber.length > 0
            text: dialog.texts.safetyNumberHint
            wrapMode: Text.WordWrap
            opacity: 0.75
            Layout.maximumWidth: 360
        }
    }
    footer: RowLayout {
        Item {
            Layout.fillWidth: true
        }
        ActionButton {
            objectName: "closeStatistics"
            text: dialog.texts.btnCancel
            flat: true
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            onClicked: dialog.close()
        }
    }
}

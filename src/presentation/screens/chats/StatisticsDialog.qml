pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// The chat's figures: messages loaded, files kept here and the room they take.
Dialog {
    id: dialog

    required property var texts
    required property var lines

    objectName: "statisticsDialog"
    title: texts.statsChatTitle
    modal: true
    anchors.centerIn: parent
    Column {
        spacing: 6
        Repeater {
            model: dialog.lines
            Label {
                required property string modelData
                text: modelData
            }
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

import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

// The running upload or download: its status, and once the share done is known its percentage
// and a thin bar (`progress` below 0 while it is not).
Rectangle {
    id: strip

    required property string status
    required property real progress
    required property string percentText

    objectName: "progressStrip"
    color: "#1E3A66"
    implicitHeight: column.implicitHeight + 12

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 6
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 4
        RowLayout {
            spacing: 8
            BusyIndicator {
                visible: strip.progress < 0
                running: visible
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
            }
            Label {
                objectName: "transferStatus"
                text: strip.status
                font.pixelSize: 12
            }
            Label {
                visible: strip.progress >= 0
                text: strip.percentText
                font.pixelSize: 12
                font.weight: Font.Bold
            }
        }
        ProgressBar {
            visible: strip.progress >= 0
            value: Math.max(0, strip.progress)
            Layout.fillWidth: true
            Layout.preferredHeight: 3
        }
    }
}

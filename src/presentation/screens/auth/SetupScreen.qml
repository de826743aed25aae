pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

// The first setup screen: the product, and the way in without an account.
Page {
    id: screen

    required property var texts
    signal tryDemo

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 16

        Label {
            text: screen.texts.appName
            font.pixelSize: 34
            font.weight: Font.Bold
            color: "#4F8EF7"
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: screen.texts.appTagline
            font.pixelSize: 16
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: screen.texts.appDescription
            color: "#6B7280"
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        Item { Layout.preferredHeight: 24 }
        Button {
            objectName: "tryDemo"
            text: screen.texts.btnTryDemo
            highlighted: true
            Layout.fillWidth: true
            onClicked: screen.tryDemo()
        }
        Label {
            text: screen.texts.privacyMini
            color: "#6B7280"
            font.pixelSize: 12
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
    }
}

import QtQuick
import QtQuick.Controls.Material

// A short message at the bottom of its parent, gone after a few seconds.
Label {
    id: notice

    function show(message) {
        notice.text = message;
        visible = true;
        hideTimer.restart();
    }

    visible: false
    textFormat: Text.PlainText
    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 12
    width: Math.min(implicitWidth, parent.width - 32)
    wrapMode: Text.WordWrap
    padding: 10
    color: Theme.foreground
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text
    background: Rectangle {
        radius: 6
        color: "#333842"
    }
    Timer {
        id: hideTimer
        interval: 4000
        onTriggered: notice.visible = false
    }
}

import QtQuick
import QtQuick.Controls.Material
import Brivolan.Controls

// A photo over the chat on black: the wheel or a pinch zooms, dragging pans, Escape and
// the back arrow close it.
Popup {
    id: view

    required property var texts
    property string source

    function show(url) {
        source = url;
        zoom = 1;
        open();
    }
    property real zoom: 1

    objectName: "photoView"
    x: 0
    y: 0
    width: parent ? parent.width : 800
    height: parent ? parent.height : 600
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    background: Rectangle {
        color: "black"
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: Math.max(width, width * view.zoom)
        contentHeight: Math.max(height, height * view.zoom)
        clip: true
        Image {
            width: flick.contentWidth
            height: flick.contentHeight
            source: view.source
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            Accessible.role: Accessible.Graphic
            Accessible.name: view.texts.mediaPhoto
        }
        PinchHandler {
            target: null
            onActiveScaleChanged: view.zoom = Math.max(1, Math.min(8, view.zoom * activeScale))
        }
        WheelHandler {
            onWheel: event => view.zoom = Math.max(1, Math.min(8, view.zoom * (event.angleDelta.y > 0 ? 1.2 : 1 / 1.2)))
        }
    }
    IconButton {
        objectName: "closePhoto"
        glyph: "←"
        name: view.texts.actionBack
        Material.foreground: "white"
        onActivated: view.close()
    }
}

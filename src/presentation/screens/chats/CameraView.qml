import QtQuick
import QtQuick.Controls.Material
import QtMultimedia
import Brivolan.Controls

// One photo from the camera over the chat: the live picture, Take photo, and Back (or Escape).
// The photo is written to `file` and handed on.
Popup {
    id: view

    required property var texts
    required property string file
    signal taken(string path)

    objectName: "cameraView"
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

    CaptureSession {
        camera: Camera {
            active: view.opened
        }
        imageCapture: ImageCapture {
            id: capture
            onImageSaved: (requestId, path) => {
                view.taken(path);
                view.close();
            }
        }
        videoOutput: output
    }
    VideoOutput {
        id: output
        anchors.fill: parent
    }
    IconButton {
        objectName: "closeCamera"
        glyph: "←"
        name: view.texts.actionBack
        Material.foreground: "white"
        onActivated: view.close()
    }
    ActionButton {
        objectName: "takePhoto"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        text: view.texts.actionTakePhoto
        highlighted: true
        enabled: capture.readyForCapture
        onClicked: capture.captureToFile(view.file)
    }
}

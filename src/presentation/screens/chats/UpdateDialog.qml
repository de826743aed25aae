import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// A newer build is published: its version, its notes, and the way to its download page.
Dialog {
    id: dialog

    required property var texts
    property string versionText
    property string notes
    property string url
    signal updateChosen(string url)

    function offer(version, releaseNotes, page) {
        versionText = version;
        notes = releaseNotes;
        url = page;
        open();
    }

    modal: true
    anchors.centerIn: parent
    width: Math.min(dialog.parent ? dialog.parent.width - 32 : 400, 420)
    title: texts.updateAvailableTitle
    onOpened: later.forceActiveFocus()

    ColumnLayout {
        width: parent.width
        spacing: 8
        Label {
            objectName: "updateVersion"
            text: dialog.versionText
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "updateNotes"
            visible: dialog.notes.length > 0
            text: dialog.notes
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 12
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
    }
    footer: RowLayout {
        spacing: 8
        Item {
            Layout.fillWidth: true
        }
        ActionButton {
            id: later
            objectName: "updateLater"
            text: dialog.texts.btnLater
            flat: true
            onClicked: dialog.reject()
        }
        ActionButton {
            objectName: "updateNow"
            text: dialog.texts.btnUpdate
            highlighted: true
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            onClicked: {
                dialog.accept();
                dialog.updateChosen(dialog.url);
            }
        }
    }
}

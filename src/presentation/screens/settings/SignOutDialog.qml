import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// The question before signing out, and whether what this device keeps goes too; closing it in any
// other way answers no.
Dialog {
    id: dialog

    required property var texts
    readonly property bool removeLocalData: removeLocal.checked

    modal: true
    anchors.centerIn: parent
    width: Math.min(dialog.parent ? dialog.parent.width - 32 : 400, 400)
    title: texts.logoutTitle
    onOpened: {
        removeLocal.checked = false;
        cancel.forceActiveFocus();
    }

    ColumnLayout {
        width: parent.width
        spacing: 8
        Label {
            text: dialog.texts.logoutMessage
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        CheckOption {
            id: removeLocal
            objectName: "signOutRemoveLocal"
            text: dialog.texts.logoutRemoveLocal
            Layout.fillWidth: true
        }
    }
    footer: RowLayout {
        spacing: 8
        Item {
            Layout.fillWidth: true
        }
        ActionButton {
            id: cancel
            objectName: "cancelSignOut"
            text: dialog.texts.btnCancel
            flat: true
            onClicked: dialog.reject()
        }
        ActionButton {
            objectName: "confirmSignOut"
            text: dialog.texts.btnLogout
            Material.background: Theme.error
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            onClicked: dialog.accept()
        }
    }
}

import QtQuick
import QtQuick.Controls.Material
import Brivolan.Controls

// A message's actions, the entries it offers in order: Retry (failed only), Reply, Copy (with
// text), Open and Save as (attachments), Show in folder (an attachment kept here), Delete.
Menu {
    id: menu

    required property var texts
    // The message's values as the menu opened: the bubble it came from may be reused meanwhile.
    required property string messageId
    required property bool canRetry
    required property bool attachment
    required property bool kept
    required property bool hasText
    signal retry(string messageId)
    signal reply(string messageId)
    signal copy(string messageId)
    signal openAttachment(string messageId)
    signal save(string messageId)
    signal showInFolder(string messageId)
    signal remove(string messageId)

    objectName: "messageActions"
    MenuItem {
        objectName: "retryMessage"
        text: "⟳ " + menu.texts.btnRetry
        visible: menu.canRetry
        height: visible ? implicitHeight : 0
        Material.foreground: Theme.error
        onTriggered: menu.retry(menu.messageId)
    }
    MenuItem {
        objectName: "replyToMessage"
        text: menu.texts.actionReply
        onTriggered: menu.reply(menu.messageId)
    }
    MenuItem {
        objectName: "copyMessage"
        text: menu.texts.actionCopy
        visible: menu.hasText
        height: visible ? implicitHeight : 0
        onTriggered: menu.copy(menu.messageId)
    }
    MenuItem {
        objectName: "openAttachment"
        text: menu.texts.actionOpen
        visible: menu.attachment
        height: visible ? implicitHeight : 0
        onTriggered: menu.openAttachment(menu.messageId)
    }
    MenuItem {
        objectName: "saveAttachment"
        text: menu.texts.actionSaveAs
        visible: menu.attachment
        height: visible ? implicitHeight : 0
        onTriggered: menu.save(menu.messageId)
    }
    MenuItem {
        objectName: "showInFolder"
        text: menu.texts.actionShowInFolder
        visible: menu.attachment && menu.kept
        height: visible ? implicitHeight : 0
        onTriggered: menu.showInFolder(menu.messageId)
    }
    MenuItem {
        objectName: "deleteMessage"
        text: menu.texts.btnDelete
        Material.foreground: Theme.error
        onTriggered: menu.remove(menu.messageId)
    }
}

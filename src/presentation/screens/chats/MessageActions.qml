import QtQuick
import QtQuick.Controls.Material
import Brivolan.Controls

// A message's actions, the entries it offers in order: Retry (failed only), Reply, Copy (with
// text), Open and Save as (attachments), Delete.
Menu {
    id: menu

    required property var texts
    required property MessageBubble entry
    signal retry(string messageId)
    signal reply(string messageId)
    signal copy(string messageId)
    signal openAttachment(string messageId)
    signal save(string messageId)
    signal remove(string messageId)

    objectName: "messageActions"
    MenuItem {
        objectName: "retryMessage"
        text: "⟳ " + menu.texts.btnRetry
        visible: menu.entry.canRetry
        height: visible ? implicitHeight : 0
        Material.foreground: Theme.error
        onTriggered: menu.retry(menu.entry.messageId)
    }
    MenuItem {
        objectName: "replyToMessage"
        text: menu.texts.actionReply
        onTriggered: menu.reply(menu.entry.messageId)
    }
    MenuItem {
        objectName: "copyMessage"
        text: menu.texts.actionCopy
        visible: menu.entry.copyText.length > 0
        height: visible ? implicitHeight : 0
        onTriggered: menu.copy(menu.entry.messageId)
    }
    MenuItem {
        objectName: "openAttachment"
        text: menu.texts.actionOpen
        visible: menu.entry.attachment
        height: visible ? implicitHeight : 0
        onTriggered: menu.openAttachment(menu.entry.messageId)
    }
    MenuItem {
        objectName: "saveAttachment"
        text: menu.texts.actionSaveAs
        visible: menu.entry.attachment
        height: visible ? implicitHeight : 0
        onTriggered: menu.save(menu.entry.messageId)
    }
    MenuItem {
        objectName: "deleteMessage"
        text: menu.texts.btnDelete
        Material.foreground: Theme.error
        onTriggered: menu.remove(menu.entry.messageId)
    }
}

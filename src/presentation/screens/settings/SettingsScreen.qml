import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// Every setting in one scrolling column: the account, encryption, media, storage, the object
// store, what the program is, the behaviour switches, the log, and signing out.
FormPage {
    id: screen

    required property var model
    required property var objectStore
    required property var texts
    signal openAccount
    signal openLog

    backText: texts.actionBack
    initialFocus: accountTile

    Connections {
        target: screen.model
        function onNotice(text) {
            screen.notify(text);
        }
    }

    Label {
        text: screen.texts.titleSettings
        font.pixelSize: 26
        font.weight: Font.Bold
    }

    SectionLabel {
        text: screen.texts.sectionAccount
        upperCase: true
    }
    SettingsTile {
        id: accountTile
        objectName: "accountTile"
        avatar: screen.model.avatarLetter
        title: screen.model.accountName
        subtitle: screen.model.accountEmail
        chevron: true
        onActivated: screen.openAccount()
    }
    SettingsTile {
        glyph: "🛡"
        title: screen.texts.sectionEncryption
        subtitle: screen.texts.encryptionActive
        mark: "🔒"
        interactive: false
    }

    SectionLabel {
        text: screen.texts.sectionMedia
        upperCase: true
        rule: true
    }
    SettingsSwitch {
        objectName: "autoPhoto"
        glyph: "▣"
        text: screen.texts.autoDownloadPhoto
        checked: screen.model.autoPhoto
        onToggled: screen.model.autoPhoto = checked
    }
    SettingsSwitch {
        objectName: "autoVideo"
        glyph: "▶"
        text: screen.texts.autoDownloadVideo
        checked: screen.model.autoVideo
        onToggled: screen.model.autoVideo = checked
    }
    SettingsSwitch {
        objectName: "wifiOnly"
        glyph: "≋"
        text: screen.texts.wifiOnly
        checked: screen.model.wifiOnly
        onToggled: screen.model.wifiOnly = checked
    }

    SectionLabel {
        text: screen.texts.sectionStorage
        upperCase: true
        rule: true
    }
    ChoiceTile {
        objectName: "mediaTtl"
        glyph: "⏱"
        title: screen.texts.deleteMediaAfter
        choices: screen.model.mediaTtlChoices
        currentIndex: screen.model.mediaTtlIndex
        onChosen: index => screen.model.mediaTtlIndex = index
    }
    CheckOption {
        objectName: "deleteMediaFromServer"
        text: screen.texts.deleteMediaFromServerToo
        checked: screen.model.deleteMediaFromServer
        Layout.leftMargin: 48
        Layout.fillWidth: true
        Accessible.description: screen.texts.deleteMediaFromServerWarning
        onToggled: screen.model.deleteMediaFromServer = checked
    }
    Label {
        text: screen.texts.deleteMediaFromServerWarning
        color: Theme.muted
        font.pixelSize: 12
        wrapMode: Text.WordWrap
        Layout.leftMargin: 82
        Layout.fillWidth: true
    }
    ChoiceTile {
        objectName: "cacheMessages"
        glyph: "↺"
        title: screen.texts.cacheMessages
        choices: screen.model.cacheMessagesChoices
        currentIndex: screen.model.cacheMessagesIndex
        onChosen: index => screen.model.cacheMessagesIndex = index
    }
    SettingsTile {
        objectName: "clearCache"
        glyph: "⌫"
        title: screen.texts.clearCache
        subtitle: screen.model.cacheSizeText
        enabled: !screen.model.clearingCache
        onActivated: screen.model.clearCache()
    }

    SectionLabel {
        text: screen.texts.sectionFileStorage
        upperCase: true
        rule: true
    }
    ObjectStoreSection {
        model: screen.objectStore
        texts: screen.texts
    }

    SectionLabel {
        text: screen.texts.sectionAbout
        upperCase: true
        rule: true
    }
    SettingsTile {
        objectName: "about"
        glyph: "ℹ"
        title: screen.model.aboutTitle
        subtitle: screen.texts.appDescription
        interactive: false
    }
    SettingsTile {
        objectName: "contacts"
        glyph: "◍"
        title: screen.texts.contacts
        subtitle: screen.model.contactsUrl
        onActivated: screen.model.openContacts()
    }
    Label {
        text: screen.model.copyrightNotice
        opacity: 0.4
        font.pixelSize: 11
        Layout.alignment: Qt.AlignHCenter
    }

    SectionLabel {
        rule: true
    }
    SettingsSwitch {
        objectName: "bgService"
        glyph: "⇅"
        text: screen.texts.bgService
        subtitle: screen.texts.bgServiceDesc
        checked: screen.model.bgService
        onToggled: screen.model.bgService = checked
    }
    SettingsSwitch {
        objectName: "notifications"
        glyph: "◔"
        text: screen.texts.notifications
        subtitle: screen.texts.notificationsDesc
        checked: screen.model.notifications
        onToggled: screen.model.notifications = checked
    }
    SettingsSwitch {
        objectName: "notificationText"
        glyph: "✉"
        text: screen.texts.notificationText
        subtitle: screen.texts.notificationTextDesc
        enabled: screen.model.notifications
        checked: screen.model.notificationText
        onToggled: screen.model.notificationText = checked
    }
    SettingsSwitch {
        objectName: "sendWithEnter"
        glyph: "↵"
        text: screen.texts.sendWithEnter
        subtitle: screen.texts.sendWithEnterDesc
        checked: screen.model.sendWithEnter
        onToggled: screen.model.sendWithEnter = checked
    }
    SettingsSwitch {
        objectName: "showLogBar"
        glyph: "›_"
        text: screen.texts.showLogBar
        checked: screen.model.showLogBar
        onToggled: screen.model.showLogBar = checked
    }
    SettingsTile {
        objectName: "openLog"
        glyph: "≣"
        title: screen.texts.debugLog
        subtitle: screen.texts.debugLogSubtitle
        onActivated: screen.openLog()
    }

    SectionLabel {
        rule: true
    }
    SettingsTile {
        objectName: "signOut"
        glyph: "⎋"
        title: screen.texts.btnLogout
        titleColor: Theme.error
        onActivated: signOutDialog.open()
    }

    SignOutDialog {
        id: signOutDialog
        objectName: "signOutDialog"
        parent: screen
        texts: screen.texts
        onAccepted: screen.model.signOut(removeLocalData)
    }
}

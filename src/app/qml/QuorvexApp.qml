import QtQuick
import QtQuick.Controls.Material
import Brivolan.Auth
import Brivolan.Chats
import Brivolan.Debug

// The root: the home screen the account state asks for, inside the debug shell, in the dark theme.
ApplicationWindow {
    id: window

    required property var shell
    required property var debugShell
    required property var logScreen
    // The full log screen over the home screen (the settings screen will open it).
    property bool logOpen: false

    width: 420
    height: 760
    visible: true
    title: window.shell.windowTitle
    color: "#0A0B0D"

    Material.theme: Material.Dark
    Material.accent: "#4F8EF7"
    Material.primary: "#0A0B0D"
    Material.background: "#0A0B0D"
    Material.foreground: "#E8EAED"

    DebugShell {
        anchors.fill: parent
        model: window.debugShell
        texts: window.shell.texts

        Loader {
            objectName: "home"
            anchors.fill: parent
            visible: !window.logOpen
            sourceComponent: window.shell.home === "chats" ? chatList : window.shell.home === "setup" ? setup : loading
        }
        Loader {
            objectName: "logScreenLoader"
            anchors.fill: parent
            active: window.logOpen
            sourceComponent: log
        }
    }

    Component {
        id: loading
        Item {
            objectName: "loadingScreen"
            BusyIndicator {
                anchors.centerIn: parent
                running: true
            }
        }
    }
    Component {
        id: setup
        SetupScreen {
            objectName: "setupScreen"
            texts: window.shell.texts
            onTryDemo: window.shell.tryDemo()
        }
    }
    Component {
        id: chatList
        ChatListScreen {
            objectName: "chatListScreen"
            texts: window.shell.texts
            onOpenLog: window.logOpen = true
        }
    }
    Component {
        id: log
        LogScreen {
            objectName: "logScreen"
            model: window.logScreen
            texts: window.shell.texts
            onBack: window.logOpen = false
        }
    }
}

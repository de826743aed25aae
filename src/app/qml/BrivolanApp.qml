pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import Brivolan.Models
import Brivolan.Auth
import Brivolan.Chats
import Brivolan.Debug
import Brivolan.Settings

// The root: the home screen the account state asks for, inside the debug shell, in the dark theme.
ApplicationWindow {
    id: window

    required property var shell
    required property var debugShell
    required property var logScreen
    required property var tray
    // The settings over the chats (Ctrl+, or the list's settings button), and the full log
    // screen over both.
    property bool settingsOpen: false
    property bool logOpen: false

    width: shell.windowGeometry.width
    height: shell.windowGeometry.height
    minimumWidth: 320
    minimumHeight: 480
    Component.onCompleted: {
        if (shell.windowGeometry.x >= 0) {
            x = shell.windowGeometry.x;
            y = shell.windowGeometry.y;
        }
    }
    onClosing: close => {
        shell.keepWindowGeometry(x, y, width, height);
        // With a tray the program stays connected there; the tray brings the window back or quits.
        if (window.tray.keepsRunningOnClose) {
            close.accepted = false;
            window.hide();
        }
    }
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

        // Each screen exists once and shows when the state asks for it.
        Item {
            objectName: "loadingScreen"
            anchors.fill: parent
            visible: window.shell.home === ShellModel.Loading
            BusyIndicator {
                anchors.centerIn: parent
                running: parent.visible
            }
        }
        SetupFlow {
            objectName: "setupScreen"
            anchors.fill: parent
            visible: window.shell.home === ShellModel.Setup && !window.logOpen
            shell: window.shell
            texts: window.shell.texts
        }
        ChatsHome {
            objectName: "chatsHome"
            anchors.fill: parent
            visible: window.shell.home === ShellModel.Chats && !window.settingsOpen && !window.logOpen
            texts: window.shell.texts
            shell: window.shell
            focus: visible
            onOpenSettings: window.settingsOpen = true
        }
        // Made afresh each time it opens, so that it shows the stored values.
        Repeater {
            model: window.settingsOpen && window.shell.home === ShellModel.Chats ? 1 : 0
            delegate: SettingsFlow {
                objectName: "settings"
                anchors.fill: parent
                visible: !window.logOpen
                focus: visible
                shell: window.shell
                texts: window.shell.texts
                onOpenLog: window.logOpen = true
                onClosed: window.settingsOpen = false
            }
        }
        LogScreen {
            objectName: "logScreen"
            anchors.fill: parent
            visible: window.logOpen
            focus: visible
            // It takes the keyboard from the screen it covers, so that Escape reaches it.
            onVisibleChanged: if (visible) forceActiveFocus()
            model: window.logScreen
            texts: window.shell.texts
            onBack: window.logOpen = false
        }
    }
    Shortcut {
        sequence: "Ctrl+,"
        enabled: window.shell.home === ShellModel.Chats && !window.settingsOpen
        onActivated: window.settingsOpen = true
    }
    // Signed out: the settings close with the chats.
    Connections {
        target: window.shell
        function onHomeChanged() {
            if (window.shell.home !== ShellModel.Chats)
                window.settingsOpen = false;
        }
    }
}

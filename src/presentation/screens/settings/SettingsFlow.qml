pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material

// The settings screen and the account screen it leads to; Escape or back leaves each.
StackView {
    id: flow

    required property var shell
    required property var texts
    signal openLog
    signal closed

    function openAccount() {
        flow.push(accountScreen, {
            model: flow.shell.account()
        });
    }

    initialItem: SettingsScreen {
        objectName: "settingsScreen"
        model: flow.shell.settings()
        objectStore: flow.shell.objectStore()
        texts: flow.texts
        onBack: flow.closed()
        onOpenAccount: flow.openAccount()
        onOpenLog: flow.openLog()
    }

    Component {
        id: accountScreen
        AccountScreen {
            objectName: "accountScreen"
            texts: flow.texts
            onBack: flow.pop()
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import Brivolan.Models

// The way to an account: the provider choice (or, after signing out, the login screen) and the
// screens it leads to. Each pushed screen gets its own model from the shell.
StackView {
    id: flow

    required property var shell
    required property var texts

    function openManual(email, password) {
        flow.push(manualPage, {
            "model": flow.shell.manualSetup(email, password)
        });
    }
    function start() {
        flow.clear();
        if (flow.shell.setupEntry === ShellModel.Login)
            flow.push(loginPage, {
                "model": flow.shell.loginSignIn()
            });
        else
            flow.push(providersPage);
    }

    // A fresh way in whenever the setup is shown again (after signing in and out, or the demo).
    Component.onCompleted: if (flow.shell.home === ShellModel.Setup) flow.start()
    Connections {
        target: flow.shell
        function onSetupEntryChanged() {
            flow.start();
        }
        function onHomeChanged() {
            if (flow.shell.home === ShellModel.Setup && flow.depth === 0)
                flow.start();
            else if (flow.shell.home !== ShellModel.Setup)
                flow.clear();
        }
    }

    Component {
        id: providersPage
        ProviderSelectionScreen {
            objectName: "providerSelectionScreen"
            texts: flow.texts
            onManualSetup: flow.openManual("", "")
            onGmx: flow.push(appPasswordPage, {
                "model": flow.shell.gmxSignIn()
            })
            onTryDemo: flow.shell.tryDemo()
        }
    }
    Component {
        id: loginPage
        LoginScreen {
            objectName: "loginScreen"
            texts: flow.texts
            onManualSetup: (email, password) => flow.openManual(email, password)
            onTryDemo: flow.shell.tryDemo()
        }
    }
    Component {
        id: appPasswordPage
        AppPasswordScreen {
            objectName: "appPasswordScreen"
            texts: flow.texts
            onBack: flow.pop()
        }
    }
    Component {
        id: manualPage
        ManualSetupScreen {
            objectName: "manualSetupScreen"
            texts: flow.texts
            onBack: flow.pop()
        }
    }
}

import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// Address and password on a provider detected from the address; the way after signing out.
FormPage {
    id: screen

    required property var model
    required property var texts
    signal manualSetup(string email, string password)
    signal tryDemo

    initialFocus: email.input

    Connections {
        target: screen.model
        function onManualSetupRequested(email, password) {
            screen.manualSetup(email, password);
        }
    }

    BrandHeader {
        subtitle: screen.texts.appTagline
        Layout.bottomMargin: 8
    }
    FormField {
        id: email
        objectName: "email"
        label: screen.texts.fieldEmail
        placeholder: screen.texts.fieldEmailHint
        inputHints: Qt.ImhEmailCharactersOnly
        text: screen.model.email
        error: screen.model.emailError
        confirmed: screen.model.providerDetected
        onEdited: screen.model.email = text
        onAccepted: screen.model.startSignIn()
    }
    PasswordField {
        objectName: "password"
        texts: screen.texts
        label: screen.texts.fieldPassword
        text: screen.model.password
        error: screen.model.passwordError
        onEdited: screen.model.password = text
        onAccepted: screen.model.startSignIn()
    }
    Label {
        visible: screen.model.needsAppPassword
        text: screen.texts.gmailHint
        color: Theme.muted
        font.pixelSize: 12
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }
    ErrorBox {
        objectName: "errorBox"
        text: screen.model.errorText
    }
    ActionButton {
        objectName: "signIn"
        text: screen.texts.btnLogin
        highlighted: true
        busy: screen.model.busy
        Layout.fillWidth: true
        onClicked: screen.model.startSignIn()
    }
    ActionButton {
        objectName: "configureManually"
        text: screen.texts.btnConfigureManually
        flat: true
        Layout.alignment: Qt.AlignHCenter
        onClicked: screen.model.configureManually()
    }
    ActionButton {
        objectName: "demo"
        text: screen.texts.btnDemo
        flat: true
        Layout.alignment: Qt.AlignHCenter
        onClicked: screen.tryDemo()
    }
    Label {
        text: screen.texts.appPrivacyNote
        color: Theme.muted
        font.pixelSize: 12
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        Layout.fillWidth: true
    }
}

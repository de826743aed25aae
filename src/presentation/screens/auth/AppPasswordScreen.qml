import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// The guided sign-in at one provider: how to get there, its sign-up page, address and password.
FormPage {
    id: screen

    required property var model
    required property var texts

    backText: texts.actionBack
    initialFocus: email.input

    Label {
        text: screen.model.providerName
        font.pixelSize: 26
        font.weight: Font.Bold
    }
    StepsBox {
        heading: screen.texts.instructionsHeader
        steps: screen.model.steps
    }
    ActionButton {
        objectName: "register"
        text: screen.texts.providerRegister
        onClicked: Qt.openUrlExternally(screen.model.signupUrl)
    }
    FormField {
        id: email
        objectName: "email"
        label: screen.texts.fieldEmail
        placeholder: screen.model.emailPlaceholder
        inputHints: Qt.ImhEmailCharactersOnly
        text: screen.model.email
        error: screen.model.emailError
        onEdited: screen.model.email = text
        onAccepted: screen.model.startSignIn()
    }
    PasswordField {
        objectName: "password"
        texts: screen.texts
        label: screen.texts.providerAppPasswordHint
        text: screen.model.password
        error: screen.model.passwordError
        onEdited: screen.model.password = text
        onAccepted: screen.model.startSignIn()
    }
    ErrorBox {
        objectName: "errorBox"
        text: screen.model.errorText
    }
    ActionButton {
        objectName: "connect"
        text: screen.texts.btnConnect
        highlighted: true
        busy: screen.model.busy
        Layout.fillWidth: true
        onClicked: screen.model.startSignIn()
    }
}

import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// A conversation with a new correspondent: the address, then the chat is stored, the key exchange
// asked for, and the chat opens.
FormPage {
    id: screen

    required property var model
    required property var texts

    backText: texts.actionBack
    initialFocus: email.input

    Label {
        text: screen.texts.titleNewChat
        font.pixelSize: 26
        font.weight: Font.Bold
    }
    FormField {
        id: email
        objectName: "partnerEmail"
        label: screen.texts.fieldPartnerEmail
        placeholder: screen.texts.fieldPartnerEmailHint
        inputHints: Qt.ImhEmailCharactersOnly
        text: screen.model.email
        error: screen.model.emailError
        onEdited: screen.model.email = text
        onAccepted: screen.model.startChat()
    }
    ErrorBox {
        objectName: "errorBox"
        text: screen.model.errorText
    }
    ActionButton {
        objectName: "startChat"
        text: screen.texts.btnStartChat
        highlighted: true
        busy: screen.model.busy
        Layout.fillWidth: true
        onClicked: screen.model.startChat()
    }
}

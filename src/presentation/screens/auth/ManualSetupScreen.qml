import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls
import Brivolan.Models

// Any mailbox by its servers: the address and password, the app-password hint for the domain,
// detection of the servers, both servers with their TLS switches, and the test that signs in.
// A failed test shows its report in a dialog and leaves it and the log under the form.
FormPage {
    id: screen

    required property var model
    required property var texts

    backText: texts.actionBack
    initialFocus: email.input

    // A port field and its TLS switch, which shows "SSL/TLS" when on and "STARTTLS" when off.
    component PortRow: RowLayout {
        id: row

        property string label
        property string portName
        property string switchName
        property string section
        property string port
        property string portError
        property bool ssl
        signal portEdited(string text)
        signal sslToggled(bool checked)
        signal accepted

        spacing: 12
        Layout.fillWidth: true

        FormField {
            objectName: row.portName
            label: row.label
            inputHints: Qt.ImhDigitsOnly
            text: row.port
            error: row.portError
            onEdited: row.portEdited(text)
            onAccepted: row.accepted()
        }
        Switch {
            id: sslSwitch
            objectName: row.switchName
            text: checked ? "SSL/TLS" : "STARTTLS"
            checked: row.ssl
            // Named by what it switches, so that the two can be told apart; on or off is its state.
            Accessible.name: row.section + ": SSL/TLS"
            Accessible.onPressAction: sslSwitch.flip()
            Accessible.onToggleAction: sslSwitch.flip()
            function flip() {
                if (!enabled)
                    return;
                toggle();
                toggled();
            }
            onToggled: row.sslToggled(checked)
        }
    }

    Connections {
        target: screen.model
        function onFailed(report) {
            failure.report = report;
            failure.open();
        }
    }

    Label {
        text: screen.texts.titleManualSetup
        font.pixelSize: 26
        font.weight: Font.Bold
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }
    Label {
        text: screen.texts.hintManualSetup
        color: Theme.muted
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }
    FormField {
        id: email
        objectName: "email"
        label: screen.texts.fieldEmail
        placeholder: screen.texts.fieldEmailHint
        inputHints: Qt.ImhEmailCharactersOnly
        text: screen.model.email
        error: screen.model.emailError
        onEdited: screen.model.email = text
        onAccepted: screen.model.startTestAndSave()
    }
    PasswordField {
        objectName: "password"
        texts: screen.texts
        label: screen.texts.fieldPassword
        text: screen.model.password
        error: screen.model.passwordError
        onEdited: screen.model.password = text
        onAccepted: screen.model.startTestAndSave()
    }
    StepsBox {
        objectName: "hintSteps"
        visible: screen.model.hintSteps.length > 0
        heading: screen.texts.instructionsHeader
        steps: screen.model.hintSteps
    }
    RowLayout {
        objectName: "universalHint"
        visible: screen.model.hintSteps.length === 0
        spacing: 8
        Layout.fillWidth: true
        InfoMark {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 2
        }
        Label {
            text: screen.texts.hintAppPasswordUniversal
            color: Theme.muted
            font.pixelSize: 12
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
    }
    ActionButton {
        objectName: "autoDetect"
        text: screen.texts.btnAutoDetect
        enabled: screen.model.canAutoDetect
        busy: screen.model.detectState === ManualSetupModel.Detecting
        Layout.fillWidth: true
        onClicked: screen.model.startAutoDetect()
    }
    RowLayout {
        objectName: "detectStatus"
        visible: screen.model.detectState === ManualSetupModel.Found || screen.model.detectState === ManualSetupModel.Failed
        spacing: 8
        Label {
            visible: screen.model.detectState === ManualSetupModel.Found
            text: "✓"
            color: Theme.success
        }
        InfoMark {
            visible: screen.model.detectState === ManualSetupModel.Failed
        }
        Label {
            text: screen.model.detectState === ManualSetupModel.Found ? screen.texts.statusDetected : screen.texts.statusDetectFailed
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
    }
    SectionLabel {
        text: screen.texts.sectionIncoming
        rule: true
    }
    FormField {
        objectName: "imapHost"
        label: screen.texts.fieldImapHost
        placeholder: "imap.example.com"
        inputHints: Qt.ImhUrlCharactersOnly
        text: screen.model.imapHost
        error: screen.model.imapHostError
        onEdited: screen.model.imapHost = text
        onAccepted: screen.model.startTestAndSave()
    }
    PortRow {
        label: screen.texts.fieldPort
        portName: "imapPort"
        switchName: "imapSsl"
        section: screen.texts.sectionIncoming
        port: screen.model.imapPort
        portError: screen.model.imapPortError
        ssl: screen.model.imapSsl
        onPortEdited: text => screen.model.imapPort = text
        onSslToggled: checked => screen.model.imapSsl = checked
        onAccepted: screen.model.startTestAndSave()
    }
    SectionLabel {
        text: screen.texts.sectionOutgoing
        rule: true
    }
    FormField {
        objectName: "smtpHost"
        label: screen.texts.fieldSmtpHost
        placeholder: "smtp.example.com"
        inputHints: Qt.ImhUrlCharactersOnly
        text: screen.model.smtpHost
        error: screen.model.smtpHostError
        onEdited: screen.model.smtpHost = text
        onAccepted: screen.model.startTestAndSave()
    }
    PortRow {
        label: screen.texts.fieldPort
        portName: "smtpPort"
        switchName: "smtpSsl"
        section: screen.texts.sectionOutgoing
        port: screen.model.smtpPort
        portError: screen.model.smtpPortError
        ssl: screen.model.smtpSsl
        onPortEdited: text => screen.model.smtpPort = text
        onSslToggled: checked => screen.model.smtpSsl = checked
        onAccepted: screen.model.startTestAndSave()
    }
    ErrorBox {
        objectName: "errorBox"
        text: screen.model.errorText
    }
    Rectangle {
        objectName: "logBox"
        visible: screen.model.logText.length > 0
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(logText.implicitHeight + 16, 200)
        radius: 8
        color: "#050607"
        ScrollView {
            anchors.fill: parent
            anchors.margins: 8
            TextArea {
                id: logText
                Accessible.name: screen.texts.debugLog
                text: screen.model.logText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: "#8BE28B"
                font.family: "monospace"
                font.pixelSize: 11
                background: null
                padding: 0
            }
        }
    }
    ActionButton {
        objectName: "testConnection"
        text: screen.texts.btnTestConnection
        highlighted: true
        busy: screen.model.busy
        Layout.fillWidth: true
        onClicked: screen.model.startTestAndSave()
    }

    Dialog {
        id: failure

        property string report

        objectName: "failureDialog"
        parent: screen
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 520)
        height: Math.min(parent.height - 64, 480)
        modal: true
        title: screen.texts.titleConnectionError
        onOpened: failureOk.forceActiveFocus()
        contentItem: ScrollView {
            TextArea {
                Accessible.name: screen.texts.titleConnectionError
                text: failure.report
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.pixelSize: 12
                background: null
            }
        }
        footer: RowLayout {
            ActionButton {
                id: failureOk
                objectName: "failureOk"
                text: screen.texts.btnOk
                flat: true
                Layout.alignment: Qt.AlignRight
                Layout.margins: 8
                onClicked: failure.close()
            }
        }
    }
}

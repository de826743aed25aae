import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

// A labelled text field with its message under it; a secret one has an eye button that shows and
// hides the text, and a confirmed one a green check mark at its end.
ColumnLayout {
    id: field

    property alias text: input.text
    property alias input: input
    property string label
    property string placeholder
    property string error
    property bool secret: false
    property bool confirmed: false
    property int inputHints: Qt.ImhNone
    // The eye button's accessible names.
    property string showText
    property string hideText
    signal accepted
    // The user changed the text (not a binding).
    signal edited

    spacing: 2
    Layout.fillWidth: true

    Label {
        text: field.label
        color: input.activeFocus ? Theme.accent : Theme.muted
        font.pixelSize: 12
    }
    TextField {
        id: input

        property bool revealed: false

        Layout.fillWidth: true
        placeholderText: field.placeholder
        echoMode: field.secret && !revealed ? TextInput.Password : TextInput.Normal
        inputMethodHints: field.inputHints | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        selectByMouse: true
        rightPadding: trailing.width + 8
        Accessible.name: field.label
        // Qt Quick reports no name for a hidden password, only the description, and sets that one
        // from the placeholder: the label (for a password) and the field's message go there once
        // the placeholder has had its say.
        Component.onCompleted: Accessible.description = Qt.binding(() => {
            const what = input.echoMode === TextInput.Password ? field.label : field.placeholder;
            return field.error.length === 0 ? what : what.length === 0 ? field.error : what + ": " + field.error;
        })
        onAccepted: field.accepted()
        onTextEdited: field.edited()

        Row {
            id: trailing
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 0
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: "✓"
                color: Theme.success
                font.pixelSize: 18
                visible: field.confirmed
                Accessible.ignored: true
            }
            ToolButton {
                objectName: "eye"
                visible: field.secret
                focusPolicy: Qt.TabFocus
                text: input.revealed ? "◉" : "◎"
                Accessible.name: input.revealed ? field.hideText : field.showText
                Accessible.onPressAction: input.revealed = !input.revealed
                onClicked: input.revealed = !input.revealed
            }
        }
    }
    Label {
        text: field.error
        visible: text.length > 0
        color: Theme.error
        font.pixelSize: 12
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
    }
}

// A password field: hidden, with the eye button's names in the interface language.
FormField {
    required property var texts

    secret: true
    showText: texts.actionShowPassword
    hideText: texts.actionHidePassword
}

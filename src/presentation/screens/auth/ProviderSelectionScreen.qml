import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// The first screen without an account: the ways to sign in, a new address, and the demo.
FormPage {
    id: screen

    required property var texts
    signal manualSetup
    signal gmx
    signal tryDemo

    initialFocus: manualCard

    BrandHeader {
        subtitle: screen.texts.providerSelectHint
    }
    SectionLabel {
        text: screen.texts.providerSignInHeading
        upperCase: true
    }
    ProviderCard {
        id: manualCard
        objectName: "manualCard"
        letter: "@"
        tint: Theme.accent
        title: screen.texts.providerManualTitle
        subtitle: screen.texts.providerManualHint
        onClicked: screen.manualSetup()
    }
    ProviderCard {
        objectName: "googleCard"
        enabled: false
        letter: "G"
        tint: "#EA4335"
        title: screen.texts.providerGoogleTitle
        subtitle: screen.texts.providerOAuthHint
        badge: screen.texts.providerComingSoon
    }
    ProviderCard {
        objectName: "outlookCard"
        enabled: false
        letter: "O"
        tint: "#0078D4"
        title: screen.texts.providerOutlookTitle
        subtitle: screen.texts.providerOAuthHint
        badge: screen.texts.providerComingSoon
    }
    SectionLabel {
        text: screen.texts.providerNewMailHeading
        upperCase: true
    }
    ProviderCard {
        objectName: "gmxCard"
        letter: "G"
        tint: "#1C449B"
        title: "GMX"
        subtitle: screen.texts.providerGmxHint
        onClicked: screen.gmx()
    }
    ActionButton {
        objectName: "tryDemo"
        text: screen.texts.btnTryDemo
        flat: true
        Layout.alignment: Qt.AlignHCenter
        onClicked: screen.tryDemo()
    }
    Label {
        text: screen.texts.privacyMini
        color: Theme.muted
        font.pixelSize: 12
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        Layout.fillWidth: true
    }
}

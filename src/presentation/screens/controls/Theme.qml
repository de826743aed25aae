pragma Singleton
import QtQuick

// The dark theme's colours and the readable width of a form.
QtObject {
    readonly property color background: "#0A0B0D"
    readonly property color surface: "#15171B"
    readonly property color border: "#2A2D33"
    readonly property color foreground: "#E8EAED"
    readonly property color muted: "#6B7280"
    readonly property color accent: "#4F8EF7"
    readonly property color error: "#EF5350"
    readonly property color success: "#34C759"
    readonly property int formWidth: 440
}

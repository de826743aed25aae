pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Brivolan.Controls

// The log bar and panel under every screen, and the kicked-out dialog over any screen.
Item {
    id: shell

    required property var model
    required property var texts
    default property alias content: contentArea.data

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            id: contentArea
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        Rectangle {
            objectName: "logPanel"
            visible: shell.model.barVisible && shell.model.expanded
            color: "#1E1E1E"
            Layout.fillWidth: true
            Layout.preferredHeight: shell.height * 0.3
            onVisibleChanged: if (visible) panelScroll.ScrollBar.vertical.position = 1 - panelScroll.ScrollBar.vertical.size

            Rectangle {
                id: panelHeader
                width: parent.width
                height: 26
                color: "#252526"
                Label {
                    text: shell.texts.debugLog
                    color: "#CCCCCC"
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                }
                IconButton {
                    objectName: "panelClear"
                    glyph: "🗑"
                    name: shell.texts.tooltipClear
                    font.pixelSize: 12
                    height: parent.height
                    anchors.right: parent.right
                    onActivated: shell.model.clearLog()
                }
            }
            ScrollView {
                id: panelScroll
                anchors.top: panelHeader.bottom
                anchors.bottom: parent.bottom
                width: parent.width
                TextEdit {
                    objectName: "panelText"
                    width: panelScroll.availableWidth
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    text: shell.model.panelText
                    color: "#9CDCFE"
                    font.family: "monospace"
                    font.pixelSize: 10
                    padding: 8
                    onTextChanged: if (shell.model.expanded) panelScroll.ScrollBar.vertical.position = 1 - panelScroll.ScrollBar.vertical.size
                }
            }
        }

        Rectangle {
            objectName: "logBar"
            visible: shell.model.barVisible
            color: "#1A1A2E"
            Layout.fillWidth: true
            Layout.preferredHeight: barRow.implicitHeight + 8

            RowLayout {
                id: barRow
                anchors.fill: parent
                anchors.margins: 4
                spacing: 6
                Label {
                    text: shell.model.expanded ? "▾" : "▴"
                    color: "#4CAF50"
                    font.pixelSize: 12
                    Layout.alignment: Qt.AlignTop
                }
                Label {
                    objectName: "barText"
                    text: shell.model.barText
                    color: "#4CAF50"
                    font.family: "monospace"
                    font.pixelSize: 10
                    lineHeight: 1.4
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    wrapMode: Text.NoWrap
                    Layout.fillWidth: true
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: shell.model.toggleExpanded()
            }
        }
    }

    Dialog {
        objectName: "kickedOutDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 360)
        modal: true
        closePolicy: Popup.NoAutoClose
        visible: shell.model.kickedOutDialogVisible
        title: shell.texts.kickedOutTitle
        contentItem: Label {
            text: shell.texts.kickedOutMessage
            wrapMode: Text.WordWrap
        }
        footer: DialogButtonBox {
            ActionButton {
                objectName: "reconnectHere"
                text: shell.texts.btnReconnectHere
                highlighted: true
                onClicked: shell.model.reconnectHere()
            }
        }
    }
}

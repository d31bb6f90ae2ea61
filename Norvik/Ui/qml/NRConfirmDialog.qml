import QtQuick

// An overlay that a screen places inside itself to have a destructive or
// significant action confirmed. Each opening gives at most one answer: the
// overlay is disabled the moment an answer closes it.
Item {
    id: root

    property string title: ""
    property string message: ""
    property string confirmText: qsTr("Confirm")
    property string cancelText: qsTr("Cancel")
    property bool danger: false
    property bool isOpen: false

    signal confirmed()
    signal cancelled()

    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null

    function open() {
        isOpen = true
        forceActiveFocus()
    }

    function close() {
        isOpen = false
    }

    // Closed first, so that a handler may open the dialog again.
    function _answer(confirm) {
        close()
        if (confirm)
            confirmed()
        else
            cancelled()
    }

    anchors.fill: parent
    z: 1000
    opacity: isOpen ? 1.0 : 0.0
    visible: opacity > 0
    enabled: isOpen
    Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }

    // A dialog opened by setting isOpen takes the keys as well.
    onVisibleChanged: if (visible && isOpen) forceActiveFocus()

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Escape) {
            root._answer(false)
            event.accepted = true
        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            root._answer(true)
            event.accepted = true
        }
    }

    Rectangle {
        id: scrim
        objectName: "scrim"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.6)

        // A dangerous action is never cancelled by a stray click beside the card.
        MouseArea {
            anchors.fill: parent
            onClicked: if (!root.danger) root._answer(false)
        }
    }

    Rectangle {
        id: card
        objectName: "card"
        anchors.centerIn: parent
        width: Math.min(400, root.width - 32)
        height: cardContent.implicitHeight
        radius: 12
        color: root._theme ? root._theme.surface : "transparent"
        border.width: 1
        border.color: root._theme ? root._theme.border : "transparent"
        scale: root.isOpen ? 1.0 : 0.95
        Behavior on scale { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }

        // Clicks on the card never reach the scrim.
        MouseArea {
            anchors.fill: parent
        }

        Column {
            id: cardContent
            objectName: "cardContent"
            width: card.width
            spacing: 0

            Item {
                objectName: "titleBand"
                width: parent.width
                height: 52
                visible: root.title !== ""

                // Titles and messages carry names from the server: never markup.
                Text {
                    objectName: "titleText"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 20
                    anchors.rightMargin: 20
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.title
                    textFormat: Text.PlainText
                    color: root._theme ? root._theme.textPrimary : "transparent"
                    font.family: root._theme ? root._theme.fontFamily : ""
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                }
                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 1
                    color: root._theme ? root._theme.border : "transparent"
                }
            }

            Item {
                objectName: "messageBand"
                width: parent.width
                height: messageText.implicitHeight + 32

                Text {
                    id: messageText
                    objectName: "messageText"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 20
                    anchors.rightMargin: 20
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.message
                    textFormat: Text.PlainText
                    color: root._theme ? root._theme.textSecondary : "transparent"
                    font.family: root._theme ? root._theme.fontFamily : ""
                    font.pixelSize: 14
                    wrapMode: Text.WordWrap
                    lineHeightMode: Text.ProportionalHeight
                    lineHeight: 1.4
                }
            }

            Rectangle {
                width: parent.width
                height: 1
                color: root._theme ? root._theme.border : "transparent"
            }

            Item {
                objectName: "buttonBand"
                width: parent.width
                height: 56

                Row {
                    id: buttonRow
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    // Cancel stays left of confirm under a mirrored layout too.
                    layoutDirection: LayoutMirroring.enabled ? Qt.RightToLeft : Qt.LeftToRight

                    Rectangle {
                        id: cancelBtn
                        objectName: "cancelBtn"
                        width: cancelLabel.implicitWidth + 24
                        height: 36
                        radius: 6
                        color: !root._theme ? "transparent"
                             : cancelArea.containsMouse ? root._theme.surfaceHover : root._theme.surface
                        border.width: 1
                        border.color: root._theme ? root._theme.border : "transparent"
                        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }

                        Accessible.role: Accessible.Button
                        Accessible.name: root.cancelText
                        Accessible.onPressAction: if (root.isOpen) root._answer(false)

                        Text {
                            id: cancelLabel
                            anchors.centerIn: parent
                            text: root.cancelText
                            textFormat: Text.PlainText
                            color: root._theme ? root._theme.textPrimary : "transparent"
                            font.family: root._theme ? root._theme.fontFamily : ""
                            font.pixelSize: 14
                            font.weight: Font.Medium
                        }
                        MouseArea {
                            id: cancelArea
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root._answer(false)
                        }
                    }

                    Rectangle {
                        id: confirmBtn
                        objectName: "confirmBtn"
                        width: confirmLabel.implicitWidth + 24
                        height: 36
                        radius: 6
                        color: !root._theme ? "transparent"
                             : root.danger ? (confirmArea.containsMouse ? root._theme.norvikRedLight : root._theme.norvikRed)
                             : (confirmArea.containsMouse ? root._theme.surfaceHover : root._theme.surface)
                        border.width: root.danger ? 0 : 1
                        border.color: root._theme ? root._theme.border : "transparent"
                        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }

                        Accessible.role: Accessible.Button
                        Accessible.name: root.confirmText
                        Accessible.onPressAction: if (root.isOpen) root._answer(true)

                        Text {
                            id: confirmLabel
                            anchors.centerIn: parent
                            text: root.confirmText
                            textFormat: Text.PlainText
                            color: root.danger ? "#FFFFFF" : (root._theme ? root._theme.norvikRed : "transparent")
                            font.family: root._theme ? root._theme.fontFamily : ""
                            font.pixelSize: 14
                            font.weight: Font.Medium
                        }
                        MouseArea {
                            id: confirmArea
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root._answer(true)
                        }
                    }
                }
            }
        }
    }
}

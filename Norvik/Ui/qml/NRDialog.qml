import QtQuick

// A modal dialog over the item it is placed in: a dark scrim and a centred
// card with a title, a close button, the items declared inside it (scrolling
// when tall) and an optional footer from the owner's component. Return only
// reports acceptance; closing is the owner's business.
Item {
    id: root

    property string title: ""
    property bool shown: false
    property int dialogWidth: 400
    property int maxDialogHeight: 0
    property bool closable: true
    default property alias content: contentContainer.data
    property alias footer: footerLoader.sourceComponent

    signal closed()
    signal accepted()

    readonly property bool _headerShown: title !== "" || closable
    readonly property real _headerBand: _headerShown ? 52 : 0
    readonly property real _footerBand: footer && footerLoader.item ? footerLoader.item.height + 24 : 0
    readonly property real _heightLimit: maxDialogHeight > 0 ? maxDialogHeight : height * 0.8

    // Closed first, so that handlers of closed() see the dialog closed.
    function _close() {
        shown = false
        closed()
    }

    anchors.fill: parent
    z: 1000
    Accessible.role: Accessible.Dialog
    Accessible.name: title
    enabled: shown
    visible: shown
    opacity: shown ? 1.0 : 0.0
    Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }

    onVisibleChanged: if (shown) forceActiveFocus()
    Component.onCompleted: if (shown) forceActiveFocus()

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Escape) {
            if (root.closable)
                root._close()
            event.accepted = true
        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            root.accepted()
            event.accepted = true
        }
    }

    Rectangle {
        id: scrim
        objectName: "scrim"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.6)

        MouseArea {
            objectName: "scrimMouseArea"
            anchors.fill: parent
            onClicked: if (root.closable) root._close()
        }
    }

    Rectangle {
        id: card
        objectName: "card"
        anchors.centerIn: parent
        width: Math.min(root.dialogWidth, root.width - 32)
        // A limit below the header and footer bands would cut them off: they
        // keep their room and the content area has none.
        height: Math.max(Math.min(root._headerBand + contentContainer.childrenRect.height + root._footerBand,
                                  root._heightLimit),
                         root._headerBand + root._footerBand)
        radius: 12
        color: NRThemeManager.surface
        border.width: 1
        border.color: NRThemeManager.border
        scale: root.shown ? 1.0 : 0.95
        Behavior on scale { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }

        // Clicks on the card never reach the scrim.
        MouseArea {
            objectName: "cardMouseArea"
            anchors.fill: parent
            onClicked: (mouse) => { mouse.accepted = true }
        }

        Column {
            id: cardColumn
            objectName: "cardColumn"
            anchors.fill: parent

            Item {
                id: header
                objectName: "header"
                width: card.width
                height: 52
                visible: root._headerShown

                Text {
                    objectName: "titleText"
                    anchors.left: parent.left
                    anchors.leftMargin: 20
                    anchors.right: closeButton.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.title
                    textFormat: Text.PlainText
                    color: NRThemeManager.textPrimary
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }

                // Keeps its place while hidden, so the title never runs under it.
                Item {
                    id: closeButton
                    objectName: "closeButton"
                    width: 28
                    height: 28
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.closable

                    Rectangle {
                        objectName: "closeHover"
                        anchors.fill: parent
                        radius: 6
                        color: closeMouseArea.containsMouse ? NRThemeManager.surfaceHover : "transparent"
                        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutQuad } }
                    }
                    Canvas {
                        id: closeGlyph
                        objectName: "closeGlyph"
                        width: 14
                        height: 14
                        anchors.centerIn: parent

                        onPaint: {
                            const ctx = getContext("2d")
                            ctx.clearRect(0, 0, width, height)
                            ctx.strokeStyle = NRThemeManager.textSecondary.toString()
                            ctx.lineWidth = 1.5
                            ctx.lineCap = "round"
                            ctx.beginPath()
                            ctx.moveTo(2, 2)
                            ctx.lineTo(12, 12)
                            ctx.moveTo(12, 2)
                            ctx.lineTo(2, 12)
                            ctx.stroke()
                        }

                        Connections {
                            target: NRThemeManager
                            function onThemeChanged() { closeGlyph.requestPaint() }
                        }
                    }
                    MouseArea {
                        id: closeMouseArea
                        objectName: "closeMouseArea"
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        Accessible.role: Accessible.Button
                        Accessible.name: qsTr("Close")
                        Accessible.onPressAction: root._close()
                        onClicked: root._close()
                    }
                }

                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 1
                    color: NRThemeManager.border
                }
            }

            Flickable {
                id: contentFlickable
                objectName: "contentFlickable"
                width: card.width
                height: Math.max(0, card.height - root._headerBand - root._footerBand)
                clip: true
                contentWidth: width
                contentHeight: contentContainer.childrenRect.height
                flickableDirection: Flickable.VerticalFlick
                boundsBehavior: Flickable.StopAtBounds

                Item {
                    id: contentContainer
                    objectName: "contentContainer"
                    width: contentFlickable.width
                    height: childrenRect.height
                }
            }

            Item {
                id: footerContainer
                objectName: "footerContainer"
                width: card.width
                height: root._footerBand
                visible: !!root.footer

                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    height: 1
                    color: NRThemeManager.border
                }
                Loader {
                    id: footerLoader
                    objectName: "footerLoader"
                    anchors.right: parent.right
                    anchors.rightMargin: 20
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }
}

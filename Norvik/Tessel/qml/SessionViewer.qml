import QtQuick
import QtQuick.Controls
import Norvik.Tessel

// The remote view as a page of the main window: it shows whichever session
// is active, with the session window's canvas, view modes and toolbar, but
// no title bar and no strip of its own. Keys it cannot use travel on, and F11
// and Escape stay the main window's.
FocusScope {
    id: root
    objectName: "sessionViewerPage"

    // Fit (false) or 1:1 with scroll bars (true); the page's own, never stored.
    property bool viewModeActual: false

    readonly property var _app: typeof tesselApp !== "undefined" && tesselApp ? tesselApp : null
    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null
    readonly property bool _hasSessions: !!_app && _app.hasActiveSessions
    readonly property var _sender: _app ? _app.inputSender : null
    readonly property var _annotation: _app ? _app.annotationManager : null
    // Input goes to the PC only while the page shows, a session runs and
    // nothing draws over the picture.
    readonly property bool _inputLive: visible && _hasSessions && !!_sender
    readonly property bool _annotating: !!_annotation && _annotation.isActive

    readonly property alias canvas: canvas
    readonly property alias canvasFlick: canvasFlick
    readonly property alias inputCatcher: inputCatcher
    readonly property alias inputArea: inputArea
    readonly property alias sessionToolbar: sessionToolbar
    readonly property alias placeholder: placeholder
    readonly property alias annotationOverlay: annotationOverlay
    readonly property alias chatPanel: chatPanel
    readonly property alias fileTransferPanel: fileTransferPanel

    function toCanvasX(x) {
        return x + canvasFlick.contentX - canvas.x
    }
    function toCanvasY(y) {
        return y + canvasFlick.contentY - canvas.y
    }
    function _takeFocus() {
        if (visible && _hasSessions)
            inputCatcher.forceActiveFocus()
    }

    onVisibleChanged: _takeFocus()

    Connections {
        target: root._app
        ignoreUnknownSignals: true
        function onSessionCountChanged() { root._takeFocus() }
    }

    Rectangle {
        id: page
        anchors.fill: parent
        color: "black"

        Flickable {
            id: canvasFlick
            objectName: "viewerCanvasFlick"
            anchors.fill: parent
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            interactive: root.viewModeActual
            contentWidth: root.viewModeActual ? Math.max(canvas.sourceWidth > 0 ? canvas.sourceWidth : width, width) : width
            contentHeight: root.viewModeActual ? Math.max(canvas.sourceHeight > 0 ? canvas.sourceHeight : height, height) : height
            ScrollBar.horizontal: hBar
            ScrollBar.vertical: vBar

            NRCanvasRenderer {
                id: canvas
                visible: root._hasSessions
                width: root.viewModeActual && sourceWidth > 0 ? sourceWidth : canvasFlick.width
                height: root.viewModeActual && sourceHeight > 0 ? sourceHeight : canvasFlick.height
                x: root.viewModeActual ? Math.max(0, (canvasFlick.contentWidth - width) / 2) : 0
                y: root.viewModeActual ? Math.max(0, (canvasFlick.contentHeight - height) / 2) : 0

                // The main window's renderer: bound to the active tab's viewer
                // and to sessions without a canvas of their own.
                Component.onCompleted: {
                    if (root._app)
                        root._app.setCanvasRenderer(canvas)
                }
            }
        }

        Text {
            id: placeholder
            objectName: "viewerPlaceholder"
            anchors.centerIn: parent
            visible: !root._hasSessions || canvas.sourceWidth === 0
            text: root._hasSessions ? qsTr("Session Active — Waiting for frames...") : qsTr("No active session")
            textFormat: Text.PlainText
            color: root._theme ? root._theme.textMuted : "gray"
            font.pixelSize: 16
            font.family: root._theme ? root._theme.fontFamily : ""
        }

        Rectangle {
            objectName: "viewerViewModeBadge"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.margins: 12
            z: 160
            visible: root.viewModeActual
            height: 22
            width: badgeText.implicitWidth + 14
            radius: 4
            color: root._theme ? Qt.rgba(root._theme.surface.r, root._theme.surface.g, root._theme.surface.b, 0.85) : "transparent"
            border.width: 1
            border.color: root._theme ? root._theme.border : "transparent"

            Text {
                id: badgeText
                anchors.centerIn: parent
                text: "1:1"
                textFormat: Text.PlainText
                color: root._theme ? root._theme.textSecondary : "gray"
                font.pixelSize: 12
                font.weight: Font.DemiBold
                font.family: root._theme ? root._theme.monoFontFamily : "monospace"
            }
        }

        Item {
            id: inputCatcher
            objectName: "viewerInputCatcher"
            anchors.fill: canvasFlick
            z: 10
            focus: true
            Accessible.role: Accessible.Graphic
            Accessible.name: qsTr("Remote screen")

            property bool _escapeTaken: false

            Keys.onPressed: (event) => {
                // An open list of the toolbar takes Escape, its release too.
                if (event.key === Qt.Key_Escape && sessionToolbar.closeOpenList()) {
                    event.accepted = true
                    inputCatcher._escapeTaken = true
                    return
                }
                if (!root._inputLive || event.key === Qt.Key_F11 || event.key === Qt.Key_Escape) {
                    event.accepted = false
                    return
                }
                event.accepted = true
                if (event.key === Qt.Key_End && (event.modifiers & Qt.ControlModifier)
                        && (event.modifiers & Qt.AltModifier)) {
                    root._app.sendCtrlAltDel()
                    return
                }
                root._sender.onKeyPress(event.key, event.modifiers)
            }
            // Every release goes, F11 and Escape included: the PC never keeps
            // a key down that it saw pressed.
            Keys.onReleased: (event) => {
                if (event.key === Qt.Key_Escape && inputCatcher._escapeTaken) {
                    inputCatcher._escapeTaken = false
                    event.accepted = true
                    return
                }
                if (!root._inputLive) {
                    event.accepted = false
                    return
                }
                event.accepted = true
                root._sender.onKeyRelease(event.key, event.modifiers)
            }

            MouseArea {
                id: inputArea
                objectName: "viewerInputArea"
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton | Qt.RightButton | Qt.MiddleButton
                hoverEnabled: true
                enabled: root._inputLive && !root._annotating

                onPressed: (mouse) => {
                    inputCatcher.forceActiveFocus()
                    if (root._sender)
                        root._sender.onMousePress(root.toCanvasX(mouse.x), root.toCanvasY(mouse.y), mouse.button)
                }
                onPositionChanged: (mouse) => {
                    if (root._sender)
                        root._sender.onMouseMove(root.toCanvasX(mouse.x), root.toCanvasY(mouse.y))
                }
                onReleased: (mouse) => {
                    if (root._sender)
                        root._sender.onMouseRelease(root.toCanvasX(mouse.x), root.toCanvasY(mouse.y), mouse.button)
                }
                onWheel: (wheel) => {
                    if (root._sender)
                        root._sender.onMouseWheel(wheel.x, wheel.y, wheel.angleDelta.x, wheel.angleDelta.y)
                }
            }
        }

        ScrollBar {
            id: hBar
            objectName: "viewerHorizontalBar"
            parent: page
            z: 12
            anchors.left: page.left
            anchors.right: page.right
            anchors.bottom: page.bottom
            orientation: Qt.Horizontal
            policy: root.viewModeActual && canvasFlick.contentWidth > canvasFlick.width ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
            visible: policy !== ScrollBar.AlwaysOff
        }
        ScrollBar {
            id: vBar
            objectName: "viewerVerticalBar"
            parent: page
            z: 12
            anchors.top: page.top
            anchors.right: page.right
            anchors.bottom: page.bottom
            orientation: Qt.Vertical
            policy: root.viewModeActual && canvasFlick.contentHeight > canvasFlick.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
            visible: policy !== ScrollBar.AlwaysOff
        }
    }

    // The active tab's ink, chat and files; the whole page counts as the
    // picture for the ink.
    AnnotationOverlay {
        id: annotationOverlay
        objectName: "viewerAnnotationOverlay"
        anchors.fill: parent
        z: 15
        visible: root._annotating
    }

    ChatPanel {
        id: chatPanel
        objectName: "viewerChatPanel"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        z: 150
        visible: !!root._app && !!root._app.chatManager && root._app.chatManager.isPanelVisible
    }

    FileTransferPanel {
        id: fileTransferPanel
        objectName: "viewerFileTransferPanel"
        anchors.left: parent.left
        anchors.right: chatPanel.visible ? chatPanel.left : parent.right
        anchors.bottom: parent.bottom
        z: 150
        visible: !!root._app && !!root._app.fileTransferUI && root._app.fileTransferUI.isPanelVisible
    }

    // Follows the active tab (no session id, no tab number). Its root has
    // no height, so only its tab and pill take the mouse. The page always
    // shows the active session, so a wish for its own session needs nothing;
    // full screen is the main window's; Disconnect ends the session shown.
    SessionToolbar {
        id: sessionToolbar
        objectName: "viewerSessionToolbar"
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        width: root.width
        height: 0
        clip: false
        z: 10
        visible: root._hasSessions
        viewModeActual: root.viewModeActual

        onViewModeToggleRequested: root.viewModeActual = !root.viewModeActual
        onFullscreenRequested: {
            if (root._app)
                root._app.toggleFullscreen()
        }
        onDisconnectRequested: {
            if (root._app)
                root._app.terminateActiveSession()
        }
    }
}

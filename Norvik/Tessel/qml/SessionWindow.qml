import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Norvik.Ui
import Norvik.Tessel

// The window of one outgoing session: the PC's screen taking mouse, wheel and
// keys, the floating toolbar, the ink layer and the chat and file panels. Everything here goes by the session's id,
// never by a tab number (tab numbers move down when an earlier session
// closes), and the window and its session end together.
Window {
    id: root
    objectName: "sessionViewerWindow"

    property string sessionId: ""
    property bool isFullscreen: false
    property bool viewModeActual: false

    readonly property var _app: typeof tesselApp !== "undefined" && tesselApp ? tesselApp : null
    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null
    readonly property var _effects: typeof NRWindowEffect !== "undefined" ? NRWindowEffect : null

    // Looked up again whenever a session opens or closes, and only then: the
    // count is read in a test that always holds, so the bindings follow it.
    readonly property int tabIndex: _app && _app.sessionCount >= 0 ? _app.tabIndexOf(sessionId) : -1
    readonly property var sessionInputSender: _app && _app.sessionCount >= 0 ? _app.inputSenderFor(sessionId) : null
    readonly property var sessionChat: _app && _app.sessionCount >= 0 ? _app.chatManagerFor(sessionId) : null
    readonly property var sessionAnnotation: _app && _app.sessionCount >= 0 ? _app.annotationManagerFor(sessionId) : null
    readonly property var sessionFileTransfer: _app && _app.sessionCount >= 0 ? _app.fileTransferUIFor(sessionId) : null

    readonly property string _deviceName: {
        if (!_app || !_app.hasActiveSessions)
            return qsTr("Remote")
        const tabs = _app.sessionTabList
        if (tabIndex < 0 || tabIndex >= tabs.length || !tabs[tabIndex].deviceName)
            return qsTr("Remote")
        return tabs[tabIndex].deviceName
    }
    // The nothing-sent strip at the top of the screen, under the toolbar.
    readonly property int _stripHeight: sessionToolbar.toolbarVisible ? 66 : 24
    property bool _closing: false

    readonly property alias canvas: canvas
    readonly property alias canvasFlick: canvasFlick
    readonly property alias inputCatcher: inputCatcher
    readonly property alias inputArea: inputArea
    readonly property alias sessionToolbar: sessionToolbar
    readonly property alias titleBar: titleBar
    readonly property alias transportSwitchDialog: transportSwitchDialog
    readonly property alias frameless: frameless
    readonly property alias annotationOverlay: annotationOverlay
    readonly property alias chatPanel: chatPanel
    readonly property alias fileTransferPanel: fileTransferPanel

    title: _deviceName + " — Norvik Tessel"
    width: 1280
    height: 720
    minimumWidth: 800
    minimumHeight: 500
    flags: Qt.Window | Qt.FramelessWindowHint
    color: "black"
    visible: false

    // Makes this window's session the application's active tab. switchTab
    // announces a change even for the tab already active (the clipboard
    // follows that), so it is called only for a real change.
    function activateOwnSession() {
        if (_app && tabIndex >= 0 && _app.activeTabIndex !== tabIndex)
            _app.switchTab(tabIndex)
    }

    function toggleFullscreen() {
        isFullscreen = !isFullscreen
        frameless.toggleFullscreen()
    }

    function leaveFullscreen() {
        if (!isFullscreen)
            return
        isFullscreen = false
        frameless.toggleFullscreen()
    }

    // Viewport point to canvas point (the first of the three stages; the
    // canvas and the input sender take it on to the remote picture).
    function toCanvasX(x) {
        return x + canvasFlick.contentX - canvas.x
    }
    function toCanvasY(y) {
        return y + canvasFlick.contentY - canvas.y
    }

    // The annotation overlay's mapping (it covers the viewport): a viewport
    // point to the PC's picture (0..1), null off the picture unless clamped;
    // a picture point back to the viewport; and a key that changes whenever
    // the picture moves under the overlay (scroll, resize, frame size, mode).
    function annotationToRemote(x, y, clamp) {
        const cx = toCanvasX(x)
        const cy = toCanvasY(y)
        if (clamp || canvas.isOnFrame(cx, cy))
            return canvas.remotePoint(cx, cy)
        return null
    }
    function annotationToLocal(x, y) {
        const p = canvas.localPoint(x, y)
        return Qt.point(p.x + canvas.x - canvasFlick.contentX, p.y + canvas.y - canvasFlick.contentY)
    }
    readonly property string annotationMappingKey: [canvasFlick.contentX, canvasFlick.contentY, canvas.x, canvas.y,
                                                    canvas.width, canvas.height, canvas.sourceWidth,
                                                    canvas.sourceHeight].join(",")

    onActiveChanged: {
        if (active)
            activateOwnSession()
        else if (sessionInputSender)
            sessionInputSender.releaseAllModifiers()
    }

    onClosing: (close) => {
        _closing = true
        // The index now, never one remembered: an earlier session's close
        // gives its number to the next one.
        const index = _app ? _app.tabIndexOf(sessionId) : -1
        if (index >= 0)
            _app.closeSession(index)
        close.accepted = true
        root.destroy()
    }

    Connections {
        target: root._app
        ignoreUnknownSignals: true
        function onSessionTabClosed(closedIndex) {
            if (!root._closing && root._app.tabIndexOf(root.sessionId) < 0)
                root.close()
        }
        function onSessionTransportFallback(fallbackSessionId, kind) {
            if (fallbackSessionId !== "" && fallbackSessionId === root.sessionId)
                transportSwitchDialog.open()
        }
    }

    NRFramelessHelper {
        id: frameless
        resizable: true
        minimumSize: Qt.size(800, 500)
    }

    NRTitleBar {
        id: titleBar
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        z: 100
        title: root.title
        showMaximize: true
        showFullscreen: false
        showLanguage: false
        showTheme: false
        frameless: frameless
        windowObj: root
        visible: !root.isFullscreen
        height: root.isFullscreen ? 0 : implicitHeight
    }

    // ---- The remote screen ----

    Item {
        id: viewport
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        Flickable {
            id: canvasFlick
            objectName: "canvasFlick"
            anchors.fill: parent
            z: 0
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            interactive: root.viewModeActual
            contentWidth: root.viewModeActual ? Math.max(canvas.sourceWidth > 0 ? canvas.sourceWidth : width, width) : width
            contentHeight: root.viewModeActual ? Math.max(canvas.sourceHeight > 0 ? canvas.sourceHeight : height, height) : height
            // Placed outside, above the input area: a 1:1 picture larger than
            // the window is scrolled by dragging these bars.
            ScrollBar.horizontal: hBar
            ScrollBar.vertical: vBar

            NRCanvasRenderer {
                id: canvas
                objectName: "remoteSessionCanvas"
                width: root.viewModeActual && sourceWidth > 0 ? sourceWidth : canvasFlick.width
                height: root.viewModeActual && sourceHeight > 0 ? sourceHeight : canvasFlick.height
                x: root.viewModeActual ? Math.max(0, (canvasFlick.contentWidth - width) / 2) : 0
                y: root.viewModeActual ? Math.max(0, (canvasFlick.contentHeight - height) / 2) : 0
                Accessible.role: Accessible.Graphic
                Accessible.name: qsTr("Remote screen")

                Component.onCompleted: {
                    if (root._app && root.tabIndex >= 0)
                        root._app.setCanvasRenderer(canvas, root.tabIndex)
                }
            }
        }

        FocusScope {
            id: inputCatcher
            objectName: "inputCatcher"
            anchors.fill: parent
            z: 10
            focus: true

            property bool _escapeTaken: false

            // Every key is the PC's: no shortcut of this program acts here.
            Keys.onShortcutOverride: (event) => { event.accepted = true }
            Keys.onPressed: (event) => {
                event.accepted = true
                if (event.key === Qt.Key_F11) {
                    root.toggleFullscreen()
                    return
                }
                // An open list of the toolbar takes Escape, its release too.
                if (event.key === Qt.Key_Escape && sessionToolbar.closeOpenList()) {
                    inputCatcher._escapeTaken = true
                    return
                }
                if (event.key === Qt.Key_Escape && root.isFullscreen) {
                    root.leaveFullscreen()
                    return
                }
                const sender = root.sessionInputSender
                if (!sender)
                    return
                if (event.key === Qt.Key_End && (event.modifiers & Qt.ControlModifier)
                        && (event.modifiers & Qt.AltModifier)) {
                    sender.sendCtrlAltDel()
                    return
                }
                sender.onKeyPress(event.key, event.modifiers)
            }
            Keys.onReleased: (event) => {
                event.accepted = true
                if (event.key === Qt.Key_Escape && inputCatcher._escapeTaken) {
                    inputCatcher._escapeTaken = false
                    return
                }
                if (root.sessionInputSender)
                    root.sessionInputSender.onKeyRelease(event.key, event.modifiers)
            }

            MouseArea {
                id: inputArea
                objectName: "sessionInputArea"
                anchors.fill: parent
                anchors.topMargin: root._stripHeight
                acceptedButtons: Qt.LeftButton | Qt.RightButton | Qt.MiddleButton
                hoverEnabled: true
                // While annotating the overlay takes the mouse; a hover here
                // would still move the PC's pointer.
                enabled: !!root.sessionInputSender
                         && !(root.sessionAnnotation && root.sessionAnnotation.isActive)

                onPositionChanged: (mouse) => {
                    if (root.sessionInputSender)
                        root.sessionInputSender.onMouseMove(root.toCanvasX(mouse.x), root.toCanvasY(mouse.y + root._stripHeight))
                }
                onPressed: (mouse) => {
                    inputCatcher.forceActiveFocus()
                    if (root.sessionInputSender)
                        root.sessionInputSender.onMousePress(root.toCanvasX(mouse.x), root.toCanvasY(mouse.y + root._stripHeight),
                                                             mouse.button)
                }
                onReleased: (mouse) => {
                    if (root.sessionInputSender)
                        root.sessionInputSender.onMouseRelease(root.toCanvasX(mouse.x), root.toCanvasY(mouse.y + root._stripHeight),
                                                               mouse.button)
                }
                // The wheel is the PC's, also in 1:1: it never scrolls the view.
                onWheel: (wheel) => {
                    if (root.sessionInputSender)
                        root.sessionInputSender.onMouseWheel(wheel.x, wheel.y, wheel.angleDelta.x, wheel.angleDelta.y)
                }
            }
        }

        // Over the viewport, not the canvas: the canvas lives in the
        // flickable's content. The mapping goes through the picture's
        // letterboxed, scrolled rectangle, so ink lands where it is drawn.
        AnnotationOverlay {
            id: annotationOverlay
            objectName: "annotationOverlay"
            anchors.fill: parent
            z: 15
            annotationManager: root.sessionAnnotation
            visible: !!root.sessionAnnotation && root.sessionAnnotation.isActive
            paletteTopMargin: root._stripHeight + 8
            toRemote: function (x, y, clamp) { return root.annotationToRemote(x, y, clamp) }
            toLocal: function (x, y) { return root.annotationToLocal(x, y) }
            mappingKey: root.annotationMappingKey
        }

        ScrollBar {
            id: hBar
            objectName: "canvasHorizontalBar"
            parent: viewport
            z: 12
            anchors.left: viewport.left
            anchors.right: viewport.right
            anchors.bottom: viewport.bottom
            orientation: Qt.Horizontal
            policy: root.viewModeActual && canvasFlick.contentWidth > canvasFlick.width ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
            visible: policy !== ScrollBar.AlwaysOff
        }
        ScrollBar {
            id: vBar
            objectName: "canvasVerticalBar"
            parent: viewport
            z: 12
            anchors.top: viewport.top
            anchors.right: viewport.right
            anchors.bottom: viewport.bottom
            orientation: Qt.Vertical
            policy: root.viewModeActual && canvasFlick.contentHeight > canvasFlick.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
            visible: policy !== ScrollBar.AlwaysOff
        }

        Rectangle {
            id: viewModeBadge
            objectName: "viewModeBadge"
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
    }

    ChatPanel {
        id: chatPanel
        objectName: "chatPanel"
        anchors.top: titleBar.bottom
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        z: 150
        chatManager: root.sessionChat
        visible: !!root.sessionChat && root.sessionChat.isPanelVisible
    }

    FileTransferPanel {
        id: fileTransferPanel
        objectName: "fileTransferPanel"
        anchors.left: parent.left
        anchors.right: chatPanel.visible ? chatPanel.left : parent.right
        anchors.bottom: parent.bottom
        z: 150
        fileTransferUI: root.sessionFileTransfer
        visible: !!root.sessionFileTransfer && root.sessionFileTransfer.isPanelVisible
    }

    // Beside the chat panel while it shows, like the file panel: the open
    // pill would otherwise lie over the panel's header and its first messages.
    SessionToolbar {
        id: sessionToolbar
        objectName: "sessionToolbar"
        anchors.top: root.isFullscreen ? parent.top : titleBar.bottom
        anchors.left: parent.left
        anchors.right: chatPanel.visible ? chatPanel.left : parent.right
        z: 200
        sessionTabIndex: root.tabIndex
        sessionId: root.sessionId
        viewModeActual: root.viewModeActual
        visible: !!root._app && root._app.hasActiveSessions

        onOwnSessionWanted: root.activateOwnSession()
        onFullscreenRequested: root.toggleFullscreen()
        onViewModeToggleRequested: root.viewModeActual = !root.viewModeActual
        onDisconnectRequested: root.close()
    }

    // ---- The move from the direct path to the relay ----

    Dialog {
        id: transportSwitchDialog
        objectName: "transportSwitchDialog"
        parent: root.contentItem
        z: 500
        modal: true
        anchors.centerIn: parent
        width: 420
        padding: 24
        title: qsTr("연결 경로: Relay 서버 경유")
        standardButtons: Dialog.NoButton
        background: Rectangle {
            color: root._theme ? root._theme.surface : "black"
            border.width: 1
            border.color: root._theme ? root._theme.border : "gray"
            radius: 12
        }
        header: Item {
            implicitHeight: headerText.implicitHeight + 24
            Text {
                id: headerText
                x: 24
                y: 24
                width: parent.width - 48
                text: transportSwitchDialog.title
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.bold: true
                font.family: root._theme ? root._theme.fontFamily : ""
                color: root._theme ? root._theme.textPrimary : "white"
                wrapMode: Text.WordWrap
            }
        }

        contentItem: Column {
            spacing: 16

            Text {
                width: transportSwitchDialog.availableWidth
                text: qsTr("P2P(WebRTC) 연결이 유지되지 않아 Relay 서버를 통해 계속 연결합니다. 화면·입력은 정상 동작하지만 지연이 커질 수 있습니다.")
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: root._theme ? root._theme.textPrimary : "white"
                font.family: root._theme ? root._theme.fontFamily : ""
                font.pixelSize: 13
            }
            Row {
                anchors.right: parent.right
                spacing: 8

                NRButton {
                    objectName: "transportEndButton"
                    text: qsTr("세션 종료")
                    variant: "secondary"
                    Accessible.name: text
                    onClicked: {
                        transportSwitchDialog.close()
                        root.close()
                    }
                }
                NRButton {
                    objectName: "transportStayButton"
                    text: qsTr("계속 연결")
                    variant: "primary"
                    Accessible.name: text
                    onClicked: transportSwitchDialog.close()
                }
            }
        }
    }

    NRWindowResizer {
        anchors.fill: parent
        z: 9999
        frameless: frameless
    }

    Component.onCompleted: {
        frameless.install(root)
        if (_effects)
            _effects.animateIn(root)
    }
}

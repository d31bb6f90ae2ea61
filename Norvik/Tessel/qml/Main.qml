import QtQuick
import QtQml.Models
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.platform as Platform
import Norvik.Ui

// The program's main window: the page area between the title bar and the
// bottom navigation bar, the status bar, the notices, the command palette and
// the tray icon. Closing it hides it; the receiver and the agent go on, and the
// tray's "Quit" is the way out. It is also where the receiver's prompts are
// wired and the one creator of the outgoing sessions' windows.
ApplicationWindow {
    id: root

    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null
    readonly property var _app: typeof tesselApp !== "undefined" ? tesselApp : null
    readonly property var _nav: typeof navController !== "undefined" ? navController : null
    readonly property var _effects: typeof NRWindowEffect !== "undefined" ? NRWindowEffect : null
    readonly property var _frameless: frameHelper
    readonly property bool _isFullscreen: !!_frameless && _frameless.fullscreen

    // Which group of pages shows: a change inside a group rebuilds nothing.
    property string _currentGroup: "home"
    // Session id -> its window. Never by tab index: tabs renumber when an
    // earlier session closes.
    property var sessionWindows: ({})
    property var _sessionWindowComponent: null

    // The pages other than Home, by file: each is loaded and created when it
    // is first shown, so that the start loads none of their types.
    readonly property url _managementPageUrl: Qt.resolvedUrl("ManagementPage.qml")
    readonly property url _settingsPageUrl: Qt.resolvedUrl("SettingsPage.qml")
    readonly property url _deviceDetailPageUrl: Qt.resolvedUrl("DeviceDetailPage.qml")
    // Navigation page 5. Never shown: every session opens in a window of its own.
    readonly property url sessionViewerPage: Qt.resolvedUrl("SessionViewer.qml")

    // Set once the first frame is on the screen (or, with the window hidden
    // from the start, a moment later): what the first screen does not show is
    // made from then on.
    property bool _started: false

    readonly property alias pageStack: pageStack
    readonly property alias notificationPopup: notificationPopup
    readonly property alias commandPalette: commandPalette
    readonly property alias reconnectDialog: reconnectDialog
    readonly property alias directConnectDialog: directConnectDialog
    readonly property alias bottomNavBar: bottomNavBar
    readonly property alias statusBar: statusBar
    readonly property alias titleBar: titleBar
    readonly property alias loginDialog: loginDialog
    readonly property alias circuitBackground: circuitBg
    readonly property alias sessionApproval: sessionApproval
    readonly property alias gatewayApproval: gatewayApproval
    readonly property alias receiverChatPanel: receiverChatPanel
    readonly property alias receiverChatToast: receiverChatToast

    width: 1024
    height: 720
    minimumWidth: 800
    minimumHeight: 560
    flags: Qt.Window | Qt.FramelessWindowHint
    visible: true
    color: _theme ? _theme.pageBg : "black"
    title: "Norvik Tessel v" + (_app ? _app.appVersion : "1.0.0")

    // The style's controls take their colours from the window.
    palette.window: _theme ? _theme.surface : "black"
    palette.windowText: _theme ? _theme.textPrimary : "white"
    palette.base: _theme ? _theme.surfaceElevated : "black"
    palette.text: _theme ? _theme.textPrimary : "white"
    palette.placeholderText: _theme ? _theme.textMuted : "gray"
    palette.button: _theme ? _theme.surface : "black"
    palette.buttonText: _theme ? _theme.textPrimary : "white"
    palette.highlight: _theme ? _theme.norvikRed : "red"
    palette.highlightedText: "#FFFFFF"
    palette.mid: _theme ? _theme.border : "gray"
    palette.dark: _theme ? _theme.pageBg : "black"
    palette.toolTipBase: _theme ? _theme.surfaceHover : "black"
    palette.toolTipText: _theme ? _theme.textPrimary : "white"

    // ---- Pages ----

    function showLoginDialog() {
        loginDialog.openDialog()
    }

    function _applyNavigation(page) {
        _doNavigate(page)
    }

    function _isManagementPage(page) {
        return !!_nav && _nav.managementTabOf(page) >= 0
    }

    function _replacePage(group, page) {
        _currentGroup = group
        pageStack.replace(null, page)
    }

    function _doNavigate(page) {
        if (page === 0) {
            if (_currentGroup !== "home")
                _replacePage("home", homeViewComponent)
        } else if (page === 3) {
            // The detail page is rebuilt for every device, also over itself.
            _replacePage("detail", _deviceDetailPageUrl)
        } else if (page === 8) {
            if (_currentGroup !== "settings")
                _replacePage("settings", _settingsPageUrl)
        } else if (page !== 5 && _isManagementPage(page)) {
            if (_currentGroup !== "management")
                _replacePage("management", _managementPageUrl)
        }
    }

    // ---- Notices ----

    function _notify(title, message, type) {
        notificationPopup.show(title, message, type)
    }

    function _fail(message) {
        if (_app)
            _app.showFailure(message)
    }

    // ---- Session windows ----

    function openSessionInWindow(tabIndex) {
        if (!_app)
            return
        const tabs = _app.sessionTabList
        if (tabIndex < 0 || tabIndex >= tabs.length || !tabs[tabIndex].sessionId)
            return
        const sessionId = tabs[tabIndex].sessionId
        const open = sessionWindows[sessionId]
        if (open) {
            open.raise()
            open.requestActivate()
            return
        }
        let component = _sessionWindowComponent
        if (!component || component.status === Component.Error)
            component = Qt.createComponent("SessionWindow.qml")
        if (component.status === Component.Loading) {
            // The GUI thread never waits for the compile.
            component.statusChanged.connect(function(status) {
                if (status === Component.Ready)
                    root._instantiateSessionWindow(component, sessionId)
                else if (status === Component.Error)
                    console.warn("SessionWindow.qml error:", component.errorString())
            })
            return
        }
        if (component.status === Component.Ready)
            _instantiateSessionWindow(component, sessionId)
        else if (component.status === Component.Error)
            console.warn("SessionWindow.qml error:", component.errorString())
    }

    function _instantiateSessionWindow(component, sessionId) {
        // A deferred creation may come after another, or after the session ended.
        if (sessionWindows[sessionId] || !_app || _app.tabIndexOf(sessionId) < 0)
            return
        const sessionWindow = component.createObject(null, { sessionId: sessionId })
        if (!sessionWindow)
            return
        sessionWindow.show()
        sessionWindows[sessionId] = sessionWindow
        sessionWindow.closing.connect(function() {
            if (root.sessionWindows[sessionId] === sessionWindow)
                delete root.sessionWindows[sessionId]
        })
    }

    function _onActiveTabChanged(tabIndex) {
        if (tabIndex < 0 || !_app || !_app.hasActiveSessions)
            return
        const tabs = _app.sessionTabList
        if (tabIndex >= tabs.length || sessionWindows[tabs[tabIndex].sessionId])
            return
        openSessionInWindow(tabIndex)
    }

    // ---- Dialogs ----

    function showReconnectDialog(deviceName, sessionId, relayToken) {
        reconnectDialog.targetDeviceName = deviceName ? deviceName : ""
        reconnectDialog.targetSessionId = sessionId ? sessionId : ""
        reconnectDialog.targetRelayToken = relayToken ? relayToken : ""
        reconnectDialog.open()
    }

    // Joins a session the server already created. A session whose tab is open
    // is only made active by the connect, so its window is brought forward here.
    function joinSession(sessionId, relayToken) {
        if (!_app)
            return
        _app.connectDirect(sessionId, relayToken)
        const tabIndex = _app.tabIndexOf(sessionId)
        if (tabIndex >= 0)
            _app.openSessionWindow(tabIndex)
    }

    function _toggleFullscreen() {
        if (_frameless)
            _frameless.toggleFullscreen()
    }

    // The title bar's close leaves the window at opacity 0; a window shown
    // again is shown opaque.
    function _showWindow() {
        root.opacity = 1
        root.showNormal()
        root.raise()
        root.requestActivate()
    }

    // ---- Receiver prompts and chat ----

    readonly property bool _windowShown: visible && visibility !== Window.Minimized && visibility !== Window.Hidden

    function _onReceiverChatChanged() {
        if (!_app)
            return
        const panel = receiverChatPanel
        if (panel && _app.isIncomingSessionActive && !panel.userClosed)
            panel.visible = true
        const messages = _app.receiverChatMessages
        const last = messages.length > 0 ? messages[messages.length - 1] : null
        const toast = receiverChatToast
        if (toast && _app.isIncomingSessionActive && last && last.sender === "technician" && !_windowShown) {
            toast.message = last.text
            toast.visible = true
        }
    }

    function _onIncomingSessionChanged() {
        if (!_app || _app.isIncomingSessionActive)
            return
        const panel = receiverChatPanel
        if (panel) {
            panel.visible = false
            panel.userClosed = false
        }
        const toast = receiverChatToast
        if (toast)
            toast.visible = false
    }

    function _onChatReplyRequested() {
        const toast = receiverChatToast
        if (toast)
            toast.visible = false
        const panel = receiverChatPanel
        if (panel) {
            panel.userClosed = false
            panel.visible = true
        }
        _showWindow()
    }

    function _onWindowShownChanged() {
        const toast = receiverChatToast
        if (_windowShown && toast)
            toast.visible = false
    }
    onVisibleChanged: _onWindowShownChanged()
    onVisibilityChanged: _onWindowShownChanged()

    function _onInviteReceived(sessionId, technicianName, technicianIp) {
        const prompt = sessionApproval
        if (!prompt)
            return
        prompt.sessionId = sessionId
        prompt.technicianName = technicianName
        prompt.technicianIp = technicianIp
        prompt.show()
        prompt.raise()
    }

    function _onInviteWithdrawn(sessionId) {
        const prompt = sessionApproval
        if (!prompt || !prompt.visible || prompt.sessionId !== sessionId)
            return
        prompt.close()
        _notify(qsTr("Session request withdrawn"), qsTr("The remote access request ended before it was answered."),
                "info")
    }

    function _onGatewayRequested(sessionId, protocol, technicianName, technicianIp) {
        const prompt = gatewayApproval
        if (!prompt)
            return
        // The protocol first: the prompt picks its answers by it when the id changes.
        prompt.gatewayProtocol = protocol ? protocol : "gateway"
        prompt.sessionId = sessionId
        prompt.technicianName = technicianName
        prompt.technicianIp = technicianIp
        prompt.show()
        prompt.raise()
    }

    function _onGatewayWithdrawn(sessionId) {
        const prompt = gatewayApproval
        if (prompt && prompt.visible && prompt.sessionId === sessionId)
            prompt.close()
    }

    // ---- Element tree ----

    NRFramelessHelper {
        id: frameHelper
        resizable: true
        minimumSize: Qt.size(800, 560)
    }

    // Declared first: every later item of the same order lies above it.
    NRWindowResizer {
        anchors.fill: parent
        z: 9999
        frameless: frameHelper
    }

    NRCircuitRelayBg {
        id: circuitBg
        objectName: "circuitBackground"
        anchors.fill: parent
        z: 0
        intensity: {
            const page = root._nav ? root._nav.currentPage : 0
            return page === 0 ? "high" : page === 8 ? "none" : "low"
        }
    }

    NRTitleBar {
        id: titleBar
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        z: 10
        title: root.title
        showMaximize: true
        showFullscreen: false
        showLanguage: true
        showTheme: true
        frameless: frameHelper
        windowObj: root
    }

    Component {
        id: homeViewComponent
        Item {
            objectName: "homeView"

            ScrollView {
                anchors.fill: parent
                clip: true
                contentWidth: availableWidth

                ColumnLayout {
                    width: parent.width
                    spacing: 0

                    ConnectPanel {
                        objectName: "connectPanel"
                        Layout.fillWidth: true
                        Layout.preferredHeight: implicitHeight
                        onLoginRequired: root.showLoginDialog()
                    }

                    Rectangle {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 1
                        color: root._theme ? root._theme.border : "transparent"
                    }

                    HomeStatusBadges {
                        objectName: "homeStatusBadges"
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        Layout.topMargin: 10
                    }

                    RecentConnections {
                        id: recentConnections
                        objectName: "recentConnections"
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        Layout.topMargin: 12
                        Layout.bottomMargin: 16
                        Layout.preferredHeight: Math.max(480, implicitHeight)
                    }
                }
            }

            Component.onCompleted: {
                if (typeof dashboardData !== "undefined" && dashboardData)
                    dashboardData.refresh()
                if (typeof deviceListModel !== "undefined" && deviceListModel)
                    deviceListModel.fetch()
                if (root._app)
                    root._app.fetchDeviceGroups()
            }
        }
    }

    BottomNavBar {
        id: bottomNavBar
        objectName: "bottomNavBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: statusBar.top
        height: 52
        onLoginRequired: root.showLoginDialog()
        onLoginRequested: root.showLoginDialog()
    }

    StackView {
        id: pageStack
        objectName: "pageStack"
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: bottomNavBar.top
        clip: true
        initialItem: homeViewComponent

        pushEnter: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.OutCubic }
        }
        pushExit: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 200; easing.type: Easing.OutCubic }
        }
        popEnter: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.OutCubic }
        }
        popExit: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 200; easing.type: Easing.OutCubic }
        }
    }

    StatusBar {
        id: statusBar
        objectName: "statusBar"
        height: 24
    }

    NotificationPopup {
        id: notificationPopup
        objectName: "notificationPopup"
        topInset: titleBar.height + 16
        bottomInset: bottomNavBar.height + statusBar.height + 16
    }

    CommandPalette {
        id: commandPalette
        objectName: "commandPalette"
    }

    // ---- Receiver side: prompts, overlays and chat ----

    // Windows of their own without a transient parent: they show while the
    // main window is closed to the tray.
    SessionApproval {
        id: sessionApproval
        objectName: "sessionApproval"
    }
    SessionApproval {
        id: gatewayApproval
        objectName: "gatewayApproval"
    }
    // These show and hide themselves from the application object's state;
    // made after the first frame, they show whatever that state is by then.
    Loader {
        id: receiverAnnotationOverlay
        active: root._started
        asynchronous: true
        source: "ReceiverAnnotationOverlay.qml"
    }
    Loader {
        id: receiverRecordingNotice
        active: root._started
        asynchronous: true
        source: "ReceiverRecordingNotice.qml"
    }
    Loader {
        id: receiverClaimRequest
        active: root._started
        asynchronous: true
        source: "ReceiverClaimRequest.qml"
    }
    ReceiverChatToast {
        id: receiverChatToast
        objectName: "receiverChatToast"
        visible: false
        onReplyRequested: root._onChatReplyRequested()
    }
    ReceiverChatPanel {
        id: receiverChatPanel
        objectName: "receiverChatPanel"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.rightMargin: 8
        anchors.topMargin: 50
        anchors.bottomMargin: 60
        z: 101
        visible: false
    }

    LoginDialog {
        id: loginDialog
        objectName: "loginDialog"
    }

    ReconnectDialog {
        id: reconnectDialog
        objectName: "reconnectDialog"
        onConnectRequested: (sessionId, relayToken) => root.joinSession(sessionId, relayToken)
    }

    // Ctrl+D and the palette's "direct_connect": a PC by its Connection ID.
    // The session keeps its key and relay, or its receiver refuses input.
    DirectConnectDialog {
        id: directConnectDialog
        objectName: "directConnectDialog"
        visible: false
        transientParent: root
        onSessionCreated: (sessionId, relayToken, e2eKey, relayUrl) => {
            if (root._app)
                root._app.connectDirect(sessionId, relayToken, e2eKey, relayUrl)
        }
    }

    // ---- Tray ----

    // From the first frame on: the tray takes the desktop's notification
    // area, which the first screen does not need.
    Instantiator {
        active: root._started
        asynchronous: true

        Platform.SystemTrayIcon {
            id: trayIcon
            visible: true
            icon.source: "qrc:/resources/icons/tessel-icon.ico"
            tooltip: root._app ? root._app.statusText : qsTr("Norvik Tessel")

            menu: Platform.Menu {
                Platform.MenuItem {
                    text: root._app ? root._app.statusText : qsTr("Initializing...")
                    enabled: false
                }
                Platform.MenuSeparator {}
                Platform.MenuItem {
                    text: root._app && root._app.connectionId !== "" ? qsTr("ID: %1").arg(root._app.connectionId)
                                                                    : qsTr("Not registered")
                    enabled: false
                }
                Platform.MenuSeparator {}
                Platform.MenuItem {
                    text: qsTr("Show Window")
                    onTriggered: root._showWindow()
                }
                Platform.MenuItem {
                    text: qsTr("End Incoming Session")
                    enabled: !!root._app && root._app.isIncomingSessionActive
                    onTriggered: if (root._app) root._app.endIncomingSession()
                }
                Platform.MenuSeparator {}
                Platform.MenuItem {
                    text: qsTr("Settings...")
                    onTriggered: {
                        if (root._nav)
                            root._nav.navigateTo(8)
                        root.opacity = 1
                        root.show()
                        root.raise()
                    }
                }
                Platform.MenuSeparator {}
                Platform.MenuItem {
                    text: qsTr("Quit")
                    onTriggered: Qt.quit()
                }
            }

            onActivated: (reason) => {
                if (reason === Platform.SystemTrayIcon.DoubleClick)
                    root._showWindow()
            }
        }
    }

    // ---- Shortcuts ----

    Shortcut {
        sequence: "Ctrl+K"
        enabled: !!root._app && root._app.isAuthenticated
        onActivated: commandPalette.isOpen ? commandPalette.close() : commandPalette.open()
    }
    Shortcut {
        sequence: "Ctrl+D"
        onActivated: {
            if (typeof directConnectDialog !== "undefined" && directConnectDialog)
                directConnectDialog.show()
        }
    }
    Shortcut {
        sequence: "Ctrl+T"
        enabled: !!root._app && root._app.isAuthenticated
        onActivated: if (root._nav) root._nav.navigateTo(2)
    }
    Shortcut {
        sequence: "Ctrl+W"
        enabled: !!root._app && root._app.hasActiveSessions
        onActivated: root._app.terminateActiveSession()
    }
    Shortcut {
        sequence: "Ctrl+Tab"
        enabled: !!root._app && root._app.hasActiveSessions
        onActivated: {
            if (root._app.sessionCount <= 0)
                return
            const next = (root._app.activeTabIndex + 1) % root._app.sessionCount
            root._app.switchTab(next)
            root._app.openSessionWindow(next)
        }
    }
    Shortcut {
        sequence: "F11"
        onActivated: root._toggleFullscreen()
    }
    Shortcut {
        sequence: "Ctrl+Alt+End"
        enabled: !!root._app && root._app.hasActiveSessions
        onActivated: root._app.sendCtrlAltDel()
    }
    // Escape only ever leaves full screen; outside it the key is left to the
    // palette, the dialogs and the pages.
    Shortcut {
        sequence: "Escape"
        enabled: root._isFullscreen
        onActivated: root._toggleFullscreen()
    }
    Shortcut {
        sequence: "Ctrl+Home"
        onActivated: if (root._nav) root._nav.navigateTo(0)
    }

    // ---- Signals ----

    Connections {
        target: root._nav
        function onCurrentPageChanged() { root._applyNavigation(root._nav.currentPage) }
    }

    Connections {
        target: root._app
        function onNavigateToHomeRequested() { if (root._nav) root._nav.navigateTo(0) }
        function onLoggedOut() { loginDialog.close() }
        function onActiveTabChanged(tabIndex) { root._onActiveTabChanged(tabIndex) }
        function onSessionWindowRequested(tabIndex) { root.openSessionInWindow(tabIndex) }
        function onSessionReconnectPrompt(deviceName, sessionId, relayToken) {
            root.showReconnectDialog(deviceName, sessionId, relayToken)
        }
        function onFullscreenToggleRequested() { root._toggleFullscreen() }
        function onSessionInviteReceived(sessionId, technicianName, technicianIp) {
            root._onInviteReceived(sessionId, technicianName, technicianIp)
        }
        function onSessionInviteWithdrawn(sessionId) { root._onInviteWithdrawn(sessionId) }
        function onGatewayApprovalRequested(sessionId, protocol, technicianName, technicianIp) {
            root._onGatewayRequested(sessionId, protocol, technicianName, technicianIp)
        }
        function onGatewayApprovalWithdrawn(sessionId) { root._onGatewayWithdrawn(sessionId) }
        function onCriticalError(title, message) { root._notify(title, message, "error") }
        // The device id stays out of the notice; the reason says what to do.
        function onLaunchTunnelFailed(deviceId, reason) { root._notify(qsTr("터널 실행 실패"), reason, "error") }
        function onNotificationRequested(title, message, type) { root._notify(title, message, type) }
        function onReceiverChatChanged() { root._onReceiverChatChanged() }
        function onIncomingSessionChanged() { root._onIncomingSessionChanged() }
    }

    // Refusals of the lists and actions reach the screen here, from whichever
    // page or card caused them.
    Connections {
        target: typeof deviceListModel !== "undefined" ? deviceListModel : null
        function onDeviceDeleteFailed(message) { root._fail(message) }
    }
    Connections {
        target: typeof sessionListModel !== "undefined" ? sessionListModel : null
        function onSessionTerminateFailed(message) { root._fail(message) }
    }
    Connections {
        target: typeof userListModel !== "undefined" ? userListModel : null
        function onUserDeleteFailed(message) { root._fail(message) }
        function onUserRoleChangeFailed(message) { root._fail(message) }
        function onUserRoleChanged(id, role) {
            if (root._app)
                root._app.showNotification(qsTr("Users"), qsTr("Role changed."), "success")
        }
    }
    Connections {
        target: typeof directConnect !== "undefined" ? directConnect : null
        function onLaunchFailed(message) { root._fail(message) }
    }
    Connections {
        target: typeof deviceManager !== "undefined" ? deviceManager : null
        function onPreferredMethodSaved(deviceId, method, ok) {
            if (ok) {
                if (typeof deviceListModel !== "undefined" && deviceListModel)
                    deviceListModel.refresh()
                return
            }
            root._notify(method === "" ? qsTr("기본 연결 방식을 해제하지 못했습니다") : qsTr("기본 연결 방식을 저장하지 못했습니다"),
                         qsTr("권한이 없거나 서버가 요청을 거부했습니다."), "error")
        }
    }

    // ---- After the first frame ----

    function _start() {
        if (_started)
            return
        _started = true
        // The session window is the heaviest screen: compiled now, in the
        // background, so that the first connect does not wait for it.
        if (!_sessionWindowComponent)
            _sessionWindowComponent = Qt.createComponent("SessionWindow.qml", Component.Asynchronous)
    }

    // Once the first frame has been handed to the renderer, what follows it
    // waits no longer than the next turn of the event loop.
    onAfterAnimating: if (!_started) Qt.callLater(_start)
    // A window hidden from the start draws no frame.
    Timer {
        interval: 1000
        running: !root._started
        onTriggered: root._start()
    }

    Component.onCompleted: {
        frameHelper.install(root)
        if (_effects)
            _effects.animateIn(root)
        if (_nav)
            _nav.navigateTo(0)
    }
}

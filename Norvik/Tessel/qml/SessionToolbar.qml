import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Norvik.Tessel

// The floating toolbar of a session window: a tab hanging from the top that
// opens a pill with the session's figures and actions, Disconnect pinned to
// its right end. The root takes no input of its own, so everywhere outside
// the tab, the pill and its popups the PC's screen underneath gets the mouse.
Item {
    id: root

    property int sessionTabIndex: _app ? _app.activeTabIndex : -1
    property string sessionId: ""
    property bool viewModeActual: false
    property bool toolbarVisible: false

    signal fullscreenRequested()
    signal disconnectRequested()
    signal viewModeToggleRequested()
    signal ownSessionWanted()

    readonly property var _app: typeof tesselApp !== "undefined" && tesselApp ? tesselApp : null
    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null
    readonly property bool _bySession: sessionId !== ""

    // The count is read in a test that always holds, so that each lookup is
    // made again when a session opens, resumes or closes.
    readonly property var _viewer: !_app ? null : _bySession ? (_app.sessionCount >= 0 ? _app.sessionViewerFor(sessionId) : null) : _app.sessionViewer
    readonly property var _clipboard: !_app ? null : _bySession ? (_app.sessionCount >= 0 ? _app.clipboardSyncFor(sessionId) : null) : _app.clipboardSync
    readonly property var _audio: !_app ? null : _bySession ? (_app.sessionCount >= 0 ? _app.audioStreamFor(sessionId) : null) : _app.audioStream
    readonly property var _chat: !_app ? null : _bySession ? (_app.sessionCount >= 0 ? _app.chatManagerFor(sessionId) : null) : _app.chatManager
    readonly property var _annotation: !_app ? null : _bySession ? (_app.sessionCount >= 0 ? _app.annotationManagerFor(sessionId) : null) : _app.annotationManager
    readonly property var _files: !_app ? null : _bySession ? (_app.sessionCount >= 0 ? _app.fileTransferUIFor(sessionId) : null) : _app.fileTransferUI

    property string _deviceName: ""
    // Names no key: Ctrl+W typed in a session window is the PC's.
    readonly property string disconnectTooltip: qsTr("Disconnect")
    readonly property int _fps: _viewer && _viewer.fps !== undefined ? _viewer.fps : 0
    readonly property int _rtt: _viewer && _viewer.rttMs !== undefined ? _viewer.rttMs : 0
    readonly property bool _recorded: !!_viewer && (_viewer.serverRecording || _viewer.recordedHere)

    readonly property alias tabIndicator: tabIndicator
    readonly property alias tabArea: tabArea
    readonly property alias toolbarPill: toolbarPill
    readonly property alias toolbarFlick: toolbarFlick
    readonly property alias toolbarRow: toolbarRow
    readonly property alias disconnectButton: disconnectButton
    readonly property alias qualityBtn: qualityBtn
    readonly property alias qualityPopup: qualityPopup
    readonly property alias monitorBtn: monitorBtn
    readonly property alias monitorPopup: monitorPopup
    readonly property alias printerBtn: printerBtn
    readonly property alias controlBtn: controlBtn
    readonly property alias usbBtn: usbBtn
    readonly property alias viewModeBtn: viewModeBtn

    implicitHeight: 60
    implicitWidth: parent ? parent.width : 800

    function _refreshDeviceName() {
        if (!_app || !_app.hasActiveSessions) {
            _deviceName = ""
            return
        }
        const tabs = _app.sessionTabList
        _deviceName = sessionTabIndex >= 0 && sessionTabIndex < tabs.length && tabs[sessionTabIndex].deviceName
                ? tabs[sessionTabIndex].deviceName : ""
    }

    // A toggle whose shown state may be another session's first brings this
    // window's session in front; only the next click acts.
    function _ownSessionShown() {
        if (!_app || _app.activeTabIndex === sessionTabIndex)
            return true
        ownSessionWanted()
        return false
    }

    // Escape typed in the window closes an open list of the toolbar; true
    // when one was open, so that the key is not the PC's.
    function closeOpenList() {
        const lists = [qualityPopup, monitorPopup, printerBtn.printerPopup, controlBtn.controlPopup, usbBtn.usbPopup]
        let closed = false
        for (const list of lists) {
            if (list && list.visible) {
                list.close()
                closed = true
            }
        }
        return closed
    }

    // Reads a token by name; the read of pageBg ties the caller's binding to
    // the theme, so colours follow a switch of light and dark.
    function _tone(name) {
        return _theme && _theme.pageBg ? _theme.color(name) : "transparent"
    }
    // The pill is near-black in both modes: what is drawn on it takes the
    // dark mode's colours, or light-mode text would vanish on it.
    function _pillTone(name) {
        return _theme && _theme.pageBg ? _theme.darkColor(name) : "transparent"
    }
    // Frame rate: 24 and up smooth, 15 to 23 uneven, 1 to 14 poor, 0 none.
    function fpsTone(fps) {
        return fps >= 24 ? "safetyRun" : fps >= 15 ? "safetyWarning" : fps > 0 ? "safetyStop" : "textSecondary"
    }
    // Latency: up to 50 ms good, to 100 fair, above poor, 0 or less unknown.
    function rttTone(rtt) {
        return rtt > 0 && rtt <= 50 ? "safetyRun" : rtt <= 0 ? "textSecondary" : rtt <= 100 ? "safetyWarning" : "safetyStop"
    }
    function qualityLabel(preset) {
        return preset === "Speed" ? qsTr("Speed") : preset === "High" ? qsTr("Quality")
             : preset === "Lossless" ? qsTr("Maximum") : qsTr("Balanced")
    }
    function _tint(token, alpha) {
        const c = _theme && _theme.pageBg ? _theme.color(token) : Qt.rgba(0, 0, 0, 0)
        return Qt.rgba(c.r, c.g, c.b, alpha)
    }

    // ---- The row's view ----
    // An item of the row shows, is reported to screen readers and takes the
    // pointer only while it lies wholly in view: one cut by the viewport's
    // edge would otherwise be reported, and clicked, where Disconnect or the
    // pill's margin is. While the row holds more to one side, that side keeps
    // a strip for its arrow.
    readonly property int _moreStrip: 16
    readonly property real _maxContentX: Math.max(0, toolbarFlick.contentWidth - toolbarFlick.width)
    readonly property bool moreLeft: toolbarFlick.contentX > 0.5
    readonly property bool moreRight: toolbarFlick.contentX < _maxContentX - 0.5
    function _shown(item) {
        const left = item.x - toolbarFlick.contentX - (moreLeft ? _moreStrip : 0)
        const room = toolbarFlick.width - (moreLeft ? _moreStrip : 0) - (moreRight ? _moreStrip : 0)
        return left >= -0.5 && left + item.width <= room + 0.5
    }
    // The viewport's span, in its own coordinates, that the items shown take.
    function _shownSpan() {
        let first = -1
        let last = -1
        for (let i = 0; i < toolbarRow.children.length; ++i) {
            const item = toolbarRow.children[i]
            if (!item.visible || item.width <= 0 || !_shown(item))
                continue
            const left = item.x - toolbarFlick.contentX
            if (first < 0 || left < first)
                first = left
            last = Math.max(last, left + item.width)
        }
        return first < 0 ? { left: toolbarFlick.width, right: toolbarFlick.width } : { left: first, right: last }
    }
    // Keyboard focus on an item of the row brings it into view.
    function _reveal(item) {
        let child = item
        while (child && child.parent !== toolbarRow)
            child = child.parent
        if (!child || _shown(child))
            return
        const before = child.x - _moreStrip
        const after = child.x + child.width + _moreStrip - toolbarFlick.width
        const wanted = child.x - toolbarFlick.contentX < _moreStrip ? before : after
        toolbarFlick.contentX = Math.max(0, Math.min(_maxContentX, wanted))
    }

    onSessionTabIndexChanged: _refreshDeviceName()
    Component.onCompleted: _refreshDeviceName()

    // Whatever in the row takes the keyboard focus comes into view.
    readonly property Item _focusedItem: Window.activeFocusItem
    on_FocusedItemChanged: _reveal(_focusedItem)

    Connections {
        target: root._app
        ignoreUnknownSignals: true
        function onSessionTabsChanged() { root._refreshDeviceName() }
        function onSessionCountChanged() { root._refreshDeviceName() }
        function onActiveTabChanged() { root._refreshDeviceName() }
        function onSessionToolbarRequested(tabIndex) {
            if (tabIndex === root.sessionTabIndex)
                root.toolbarVisible = true
        }
    }

    // The row's button: a label (text or symbols), an optional on state and
    // a tooltip.
    component ToolbarButton: Rectangle {
        id: button
        property string labelText: ""
        property string tooltipText: ""
        property bool useMono: false
        property bool isToggle: false
        property bool toggled: false
        signal btnClicked()

        implicitWidth: label.implicitWidth + 12
        implicitHeight: 28
        Layout.alignment: Qt.AlignVCenter
        radius: 6
        opacity: root._shown(button) ? (enabled ? 1.0 : 0.4) : 0.0
        color: isToggle && toggled ? Qt.rgba(1, 1, 1, 0.15)
             : buttonArea.containsMouse && enabled ? Qt.rgba(1, 1, 1, 0.10) : "transparent"
        border.width: activeFocus ? 1 : 0
        border.color: root._pillTone("norvikRed")
        activeFocusOnTab: true
        Keys.onSpacePressed: if (enabled) btnClicked()
        Keys.onReturnPressed: if (enabled) btnClicked()
        Accessible.role: Accessible.Button
        Accessible.name: tooltipText !== "" ? tooltipText : labelText
        Accessible.checkable: isToggle
        Accessible.checked: isToggle && toggled
        Accessible.onPressAction: if (enabled) btnClicked()

        Text {
            id: label
            anchors.centerIn: parent
            text: button.labelText
            textFormat: Text.PlainText
            font.pixelSize: button.useMono ? 12 : 14
            font.family: root._theme ? (button.useMono ? root._theme.monoFontFamily : root._theme.fontFamily) : ""
            color: button.isToggle && button.toggled ? root._pillTone("norvikRed") : root._pillTone("textPrimary")
        }
        MouseArea {
            id: buttonArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: button.btnClicked()
        }
        ToolTip.visible: buttonArea.containsMouse && tooltipText !== ""
        ToolTip.delay: 500
        ToolTip.text: tooltipText
    }

    // Over the viewport's parts that the items shown leave free: what is
    // cut there takes no click or hover, and an arrow says the row holds
    // more that way. The wheel still moves the row.
    component RowEdge: MouseArea {
        id: edge
        property bool more: false
        property string arrow: ""
        property bool atLeft: true
        y: toolbarFlick.y
        height: toolbarFlick.height
        visible: width > 0
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: (wheel) => {
            toolbarFlick.contentX = Math.max(0, Math.min(root._maxContentX, toolbarFlick.contentX - wheel.angleDelta.y / 2))
        }
        Rectangle {
            visible: edge.more
            width: root._moreStrip
            height: parent.height
            x: edge.atLeft ? 0 : parent.width - width
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: edge.atLeft ? Qt.rgba(0, 0, 0, 0.6) : "transparent" }
                GradientStop { position: 1.0; color: edge.atLeft ? "transparent" : Qt.rgba(0, 0, 0, 0.6) }
            }
            Text {
                anchors.centerIn: parent
                text: edge.arrow
                textFormat: Text.PlainText
                font.pixelSize: 16
                font.bold: true
                color: root._pillTone("textPrimary")
            }
        }
    }

    component Separator: Rectangle {
        id: separator
        Layout.alignment: Qt.AlignVCenter
        opacity: root._shown(separator) ? 1.0 : 0.0
        implicitWidth: 1
        implicitHeight: 20
        color: "#555555"
    }

    // A picker's button: the current choice and an arrow.
    component PickerButton: Rectangle {
        id: picker
        property string labelText: ""
        property string tooltipText: ""
        property bool open: false
        signal pickerClicked()
        // The label's width + 28, the arrow 4 pixels after it.
        implicitWidth: pickerLabel.implicitWidth + 28
        implicitHeight: 28
        Layout.alignment: Qt.AlignVCenter
        radius: 6
        opacity: root._shown(picker) ? 1.0 : 0.0
        color: pickerArea.containsMouse ? Qt.rgba(1, 1, 1, 0.10) : "transparent"
        border.width: activeFocus ? 1 : 0
        border.color: root._pillTone("norvikRed")
        activeFocusOnTab: true
        Keys.onSpacePressed: pickerClicked()
        Keys.onReturnPressed: pickerClicked()
        Accessible.role: Accessible.Button
        Accessible.name: tooltipText
        Accessible.description: labelText
        Accessible.onPressAction: pickerClicked()

        Text {
            id: pickerLabel
            anchors.verticalCenter: parent.verticalCenter
            x: (parent.width - pickerLabel.implicitWidth - 4 - pickerArrow.implicitWidth) / 2
            text: picker.labelText
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.family: root._theme ? root._theme.monoFontFamily : ""
            color: root._pillTone("textPrimary")
        }
        Text {
            id: pickerArrow
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: pickerLabel.right
            anchors.leftMargin: 4
            text: picker.open ? "▲" : "▼"
            font.pixelSize: 12
            color: root._pillTone("textSecondary")
        }
        MouseArea {
            id: pickerArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: picker.pickerClicked()
        }
        ToolTip.visible: pickerArea.containsMouse && !open
        ToolTip.delay: 500
        ToolTip.text: tooltipText
    }

    // ---- The tab ----

    Item {
        id: tabIndicator
        objectName: "tabIndicator"
        z: 200
        width: tabRow.implicitWidth + 22
        height: 22
        x: parent ? (parent.width - width) / 2 : 0
        y: 0

        readonly property bool _lit: tabArea.containsMouse || root.toolbarVisible

        Rectangle {
            id: tabBackground
            anchors.fill: parent
            radius: 8
            opacity: 0.95
            color: root._tone(tabIndicator._lit ? "surfaceHover" : "surface")
            border.width: tabArea.containsMouse ? 1 : 0
            border.color: root._tone("border")
            Behavior on color { ColorAnimation { duration: 120 } }

            // Square top corners, flush under the title bar.
            Rectangle {
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                height: parent.radius
                color: parent.color
            }
        }
        Rectangle {
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            height: 1.5
            visible: root.toolbarVisible
            color: root._tone("norvikRed")
        }

        Row {
            id: tabRow
            anchors.centerIn: parent
            spacing: 6

            Rectangle {
                id: statusDot
                objectName: "receiverStatusDot"
                anchors.verticalCenter: parent.verticalCenter
                width: 6
                height: 6
                radius: 3
                readonly property bool _online: !!root._app && root._app.isReceiverOnline
                color: root._tone(_online ? "safetyRun" : "safetyStop")
                SequentialAnimation on opacity {
                    running: statusDot.visible && statusDot._online
                    loops: Animation.Infinite
                    NumberAnimation { from: 1.0; to: 0.5; duration: 1100; easing.type: Easing.InOutQuad }
                    NumberAnimation { from: 0.5; to: 1.0; duration: 1100; easing.type: Easing.InOutQuad }
                }
            }
            Text {
                objectName: "tabDeviceName"
                anchors.verticalCenter: parent.verticalCenter
                text: root._deviceName !== "" ? root._deviceName : qsTr("Remote")
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: Font.Medium
                font.family: root._theme ? root._theme.fontFamily : ""
                color: root._tone("textPrimary")
            }
            Text {
                objectName: "sessionRecordingBadge"
                anchors.verticalCenter: parent.verticalCenter
                visible: root._recorded
                text: root._viewer && root._viewer.serverRecording ? qsTr("Recorded on the server") : qsTr("Being recorded")
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: Font.Medium
                font.family: root._theme ? root._theme.fontFamily : ""
                color: root._tone("safetyStop")
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.toolbarVisible ? "\u2303" : "\u02C7"
                font.pixelSize: 12
                color: root._tone(root.toolbarVisible ? "norvikRed" : "textMuted")
            }
        }

        MouseArea {
            id: tabArea
            objectName: "tabArea"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: drag.active ? Qt.ClosedHandCursor : Qt.PointingHandCursor
            drag.target: tabIndicator
            drag.axis: Drag.XAxis
            drag.minimumX: 0
            drag.maximumX: root.parent ? root.width - tabIndicator.width : 9999
            property bool wasDragged: false
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Session toolbar")
            Accessible.onPressAction: root.toolbarVisible = !root.toolbarVisible

            onPressed: wasDragged = false
            onPositionChanged: if (drag.active) wasDragged = true
            // A release that ends a drag leaves the pill as it was.
            onReleased: if (!wasDragged) root.toolbarVisible = !root.toolbarVisible
        }
    }

    // ---- The pill ----

    Rectangle {
        id: toolbarPill
        objectName: "toolbarPill"
        z: 200
        y: tabIndicator.height + 4
        height: 42
        radius: 10
        color: Qt.rgba(0, 0, 0, 0.82)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.08)
        width: root.parent ? Math.min(toolbarRow.implicitWidth + disconnectButton.width + 38, root.width - 8)
                           : toolbarRow.implicitWidth + disconnectButton.width + 38
        // Under the tab, never outside the window.
        x: {
            if (!root.parent)
                return 0
            const desired = tabIndicator.x + (tabIndicator.width - width) / 2
            return desired < 0 ? 0 : desired > root.width - width ? root.width - width : desired
        }
        opacity: root.toolbarVisible ? 1.0 : 0.0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }

        Flickable {
            id: toolbarFlick
            objectName: "toolbarFlick"
            anchors.left: parent.left
            anchors.leftMargin: 14
            anchors.right: disconnectButton.left
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            height: parent.height
            clip: true
            contentWidth: toolbarRow.implicitWidth
            contentHeight: height
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentWidth > width

            // A vertical wheel moves the row sideways, only while it scrolls.
            MouseArea {
                objectName: "toolbarWheelArea"
                width: Math.max(toolbarFlick.contentWidth, toolbarFlick.width)
                height: toolbarFlick.height
                acceptedButtons: Qt.NoButton
                enabled: toolbarFlick.interactive
                onWheel: (wheel) => {
                    const most = Math.max(0, toolbarFlick.contentWidth - toolbarFlick.width)
                    toolbarFlick.contentX = Math.max(0, Math.min(most, toolbarFlick.contentX - wheel.angleDelta.y / 2))
                }
            }

            RowLayout {
                id: toolbarRow
                objectName: "toolbarRow"
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10

                Text {
                    id: rowDeviceName
                    objectName: "rowDeviceName"
                    opacity: root._shown(rowDeviceName) ? 1.0 : 0.0
                    Layout.alignment: Qt.AlignVCenter
                    Layout.maximumWidth: 160
                    text: root._deviceName !== "" ? root._deviceName : qsTr("Remote")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    font.family: root._theme ? root._theme.fontFamily : ""
                    color: root._pillTone("textPrimary")
                }
                Separator {}
                Text {
                    id: toolbarFps
                    objectName: "toolbarFps"
                    opacity: root._shown(toolbarFps) ? 1.0 : 0.0
                    Layout.alignment: Qt.AlignVCenter
                    text: root._fps + " fps"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.family: root._theme ? root._theme.monoFontFamily : ""
                    color: root._pillTone(root.fpsTone(root._fps))
                }
                Text {
                    id: toolbarRtt
                    objectName: "toolbarRtt"
                    opacity: root._shown(toolbarRtt) ? 1.0 : 0.0
                    Layout.alignment: Qt.AlignVCenter
                    text: root._rtt + " ms"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.family: root._theme ? root._theme.monoFontFamily : ""
                    color: root._pillTone(root.rttTone(root._rtt))
                }
                Rectangle {
                    id: transportBadge
                    objectName: "transportBadge"
                    opacity: root._shown(transportBadge) ? 1.0 : 0.0
                    readonly property bool _p2p: !!root._app && root._app.isP2PActive
                    Layout.alignment: Qt.AlignVCenter
                    implicitWidth: transportText.implicitWidth + 10
                    implicitHeight: 18
                    radius: 4
                    color: _p2p ? root._tint("safetyRun", 0.15) : Qt.rgba(1, 1, 1, 0.08)
                    Text {
                        id: transportText
                        anchors.centerIn: parent
                        text: parent._p2p ? "P2P" : "Relay"
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.bold: true
                        font.family: root._theme ? root._theme.monoFontFamily : ""
                        color: root._pillTone(parent._p2p ? "safetyRun" : "textSecondary")
                    }
                }
                Separator {}

                ToolbarButton {
                    objectName: "toolbarCtrlAltDel"
                    labelText: "Ctrl+Alt+Del"
                    tooltipText: qsTr("Send Ctrl+Alt+Del")
                    useMono: true
                    onBtnClicked: {
                        root.ownSessionWanted()
                        if (root._app)
                            root._app.sendCtrlAltDel()
                    }
                }
                Repeater {
                    model: [
                        { label: "Win", key: "Win", tip: qsTr("Windows Key") },
                        { label: "Alt+Tab", key: "Alt+Tab", tip: qsTr("Switch Window (Alt+Tab)") },
                        { label: "Alt+F4", key: "Alt+F4", tip: qsTr("Close Window (Alt+F4)") },
                        { label: "PrtSc", key: "PrintScreen", tip: qsTr("PrintScreen") }
                    ]
                    delegate: ToolbarButton {
                        required property var modelData
                        objectName: "toolbarKey_" + modelData.key
                        labelText: modelData.label
                        tooltipText: modelData.tip
                        useMono: true
                        onBtnClicked: {
                            root.ownSessionWanted()
                            if (root._app)
                                root._app.sendSpecialKey(modelData.key)
                        }
                    }
                }
                Separator {}

                PickerButton {
                    id: qualityBtn
                    objectName: "qualityBtn"
                    readonly property string preset: root._viewer ? root._viewer.qualityPreset : "Balanced"
                    labelText: root.qualityLabel(preset)
                    tooltipText: qsTr("Quality Preset")
                    open: qualityPopup.visible
                    onPickerClicked: qualityPopup.visible ? qualityPopup.close() : qualityPopup.open()

                    Popup {
                        id: qualityPopup
                        objectName: "qualityPopup"
                        y: qualityBtn.height + 4
                        width: 120
                        padding: 4
                        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                        background: Rectangle {
                            color: root._tone("surface")
                            radius: 8
                            border.width: 1
                            border.color: root._tone("border")
                        }
                        contentItem: Column {
                            Repeater {
                                model: [
                                    { key: "Speed", label: qsTr("Speed") },
                                    { key: "Balanced", label: qsTr("Balanced") },
                                    { key: "High", label: qsTr("Quality") },
                                    { key: "Lossless", label: qsTr("Maximum") }
                                ]
                                delegate: Rectangle {
                                    id: qualityRow
                                    required property var modelData
                                    readonly property bool current: root.qualityLabel(qualityBtn.preset) === modelData.label
                                    objectName: "qualityRow_" + modelData.key
                                    width: 112
                                    height: 28
                                    radius: 4
                                    color: qualityRowArea.containsMouse ? root._tone("surfaceHover") : "transparent"
                                    Accessible.role: Accessible.MenuItem
                                    Accessible.name: modelData.label
                                    Accessible.onPressAction: qualityRow.choose()
                                    function choose() {
                                        if (root._app) {
                                            root.ownSessionWanted()
                                            root._app.setQualityPreset(modelData.key)
                                        }
                                        qualityPopup.close()
                                    }
                                    Text {
                                        anchors.centerIn: parent
                                        text: qualityRow.modelData.label
                                        textFormat: Text.PlainText
                                        font.pixelSize: 12
                                        font.family: root._theme ? root._theme.fontFamily : ""
                                        font.bold: qualityRow.current
                                        color: root._tone(qualityRow.current ? "norvikRed" : "textPrimary")
                                    }
                                    MouseArea {
                                        id: qualityRowArea
                                        anchors.fill: parent
                                        hoverEnabled: true
                                        cursorShape: Qt.PointingHandCursor
                                        onClicked: qualityRow.choose()
                                    }
                                }
                            }
                        }
                    }
                }

                PickerButton {
                    id: monitorBtn
                    objectName: "monitorBtn"
                    readonly property int count: root._viewer ? root._viewer.monitorCount : 0
                    readonly property int index: root._viewer ? root._viewer.monitorIndex : 0
                    visible: count > 1
                    labelText: qsTr("Display %1").arg(index + 1)
                    tooltipText: qsTr("Switch Monitor")
                    open: monitorPopup.visible
                    onPickerClicked: monitorPopup.visible ? monitorPopup.close() : monitorPopup.open()

                    Popup {
                        id: monitorPopup
                        objectName: "monitorPopup"
                        y: monitorBtn.height + 4
                        width: 130
                        padding: 4
                        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                        background: Rectangle {
                            color: root._tone("surface")
                            radius: 8
                            border.width: 1
                            border.color: root._tone("border")
                        }
                        contentItem: Column {
                            Repeater {
                                model: monitorBtn.count
                                delegate: Rectangle {
                                    id: monitorRow
                                    required property int index
                                    readonly property bool current: index === monitorBtn.index
                                    objectName: "monitorRow_" + index
                                    width: 122
                                    height: 28
                                    radius: 4
                                    color: monitorRowArea.containsMouse ? root._tone("surfaceHover") : "transparent"
                                    Accessible.role: Accessible.MenuItem
                                    Accessible.name: qsTr("Display %1").arg(index + 1)
                                    Accessible.onPressAction: monitorRow.choose()
                                    // Refused by the guard, the list stays open.
                                    function choose() {
                                        if (!root._ownSessionShown())
                                            return
                                        if (root._viewer)
                                            root._viewer.monitorIndex = index
                                        monitorPopup.close()
                                    }
                                    Text {
                                        anchors.centerIn: parent
                                        text: qsTr("Display %1").arg(monitorRow.index + 1)
                                        textFormat: Text.PlainText
                                        font.pixelSize: 12
                                        font.family: root._theme ? root._theme.fontFamily : ""
                                        font.bold: monitorRow.current
                                        color: root._tone(monitorRow.current ? "norvikRed" : "textPrimary")
                                    }
                                    MouseArea {
                                        id: monitorRowArea
                                        anchors.fill: parent
                                        hoverEnabled: true
                                        cursorShape: Qt.PointingHandCursor
                                        onClicked: monitorRow.choose()
                                    }
                                }
                            }
                        }
                    }
                }

                ToolbarButton {
                    id: clipSyncToggle
                    objectName: "clipSyncToggle"
                    readonly property bool on: !!root._clipboard && root._clipboard.enabled
                    isToggle: true
                    toggled: on
                    labelText: on ? "\u{1F4CB}\u2713" : "\u{1F4CB}\u2715"
                    tooltipText: on ? qsTr("Clipboard: ON") : qsTr("Clipboard: OFF")
                    onBtnClicked: {
                        if (root._ownSessionShown() && root._clipboard)
                            root._clipboard.enabled = !root._clipboard.enabled
                    }
                }
                ToolbarButton {
                    objectName: "clipSendButton"
                    labelText: "\u{1F4CB}"
                    tooltipText: qsTr("Send Clipboard")
                    enabled: root._clipboard ? root._clipboard.enabled : true
                    onBtnClicked: {
                        root.ownSessionWanted()
                        if (root._clipboard && root._clipboard.enabled)
                            root._clipboard.syncToRemote()
                    }
                }
                ToolbarButton {
                    objectName: "audioToggle"
                    readonly property bool on: !!root._audio && root._audio.enabled
                    isToggle: true
                    toggled: on
                    labelText: on ? "\u{1F50A}" : "\u{1F507}"
                    tooltipText: qsTr("Toggle Audio")
                    onBtnClicked: {
                        if (root._ownSessionShown() && root._audio)
                            root._audio.enabled = !root._audio.enabled
                    }
                }
                ToolbarButton {
                    objectName: "annotationToggle"
                    isToggle: true
                    toggled: !!root._annotation && root._annotation.isActive
                    labelText: "\u270E"
                    tooltipText: qsTr("Annotation")
                    onBtnClicked: {
                        if (root._ownSessionShown() && root._annotation)
                            root._annotation.isActive = !root._annotation.isActive
                    }
                }
                ToolbarButton {
                    objectName: "toolbarChatToggle"
                    isToggle: true
                    toggled: !!root._chat && root._chat.isPanelVisible
                    labelText: "\u2709"
                    tooltipText: qsTr("Chat")
                    onBtnClicked: {
                        if (root._ownSessionShown() && root._chat)
                            root._chat.isPanelVisible = !root._chat.isPanelVisible
                    }
                }
                ToolbarButton {
                    objectName: "recordToggle"
                    readonly property bool on: !!root._app && root._app.activeSessionRecording
                    isToggle: true
                    toggled: on
                    labelText: on ? "\u23FA" : "\u25CB"
                    tooltipText: on ? qsTr("Stop Recording") : qsTr("Record Session")
                    onBtnClicked: {
                        if (root._ownSessionShown() && root._app)
                            root._app.toggleSessionRecording()
                    }
                }
                ToolbarButton {
                    objectName: "fileTransferToggle"
                    isToggle: true
                    toggled: !!root._files && root._files.isPanelVisible
                    labelText: "\u2B07"
                    tooltipText: qsTr("File Transfer")
                    onBtnClicked: {
                        if (root._ownSessionShown() && root._files)
                            root._files.isPanelVisible = !root._files.isPanelVisible
                    }
                }

                PrinterRedirectPopup {
                    id: printerBtn
                    objectName: "printerBtn"
                    opacity: root._shown(printerBtn) ? 1.0 : 0.0
                    toolbar: root
                }
                ControlTransferPopup {
                    id: controlBtn
                    objectName: "controlBtn"
                    opacity: root._shown(controlBtn) ? 1.0 : 0.0
                    toolbar: root
                }
                UsbRedirectPopup {
                    id: usbBtn
                    objectName: "usbBtn"
                    opacity: root._shown(usbBtn) ? 1.0 : 0.0
                    toolbar: root
                }

                Separator {}

                Rectangle {
                    id: viewModeBtn
                    objectName: "viewModeBtn"
                    Layout.alignment: Qt.AlignVCenter
                    implicitWidth: viewModeText.implicitWidth + 14
                    implicitHeight: 28
                    radius: 6
                    color: root.viewModeActual ? root._tint("norvikRed", 0.15)
                         : viewModeArea.containsMouse ? Qt.rgba(1, 1, 1, 0.10) : "transparent"
                    border.width: root.viewModeActual || activeFocus ? 1 : 0
                    border.color: root._tone("norvikRed")
                    readonly property string tooltipText: root.viewModeActual ? qsTr("창 맞춤으로") : qsTr("1:1 원본 해상도")
                    opacity: root._shown(viewModeBtn) ? 1.0 : 0.0
                    activeFocusOnTab: true
                    Keys.onSpacePressed: root.viewModeToggleRequested()
                    Keys.onReturnPressed: root.viewModeToggleRequested()
                    Accessible.role: Accessible.Button
                    Accessible.name: tooltipText
                    Accessible.onPressAction: root.viewModeToggleRequested()
                    Text {
                        id: viewModeText
                        anchors.centerIn: parent
                        text: "1:1"
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        font.family: root._theme ? root._theme.monoFontFamily : ""
                        color: root._pillTone(root.viewModeActual ? "norvikRed" : "textPrimary")
                    }
                    MouseArea {
                        id: viewModeArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.viewModeToggleRequested()
                    }
                    ToolTip.visible: viewModeArea.containsMouse
                    ToolTip.delay: 500
                    ToolTip.text: tooltipText
                }
                ToolbarButton {
                    objectName: "fullscreenButton"
                    labelText: "\u26F6"
                    tooltipText: qsTr("Fullscreen (F11)")
                    onBtnClicked: root.fullscreenRequested()
                }
            }
        }

        RowEdge {
            objectName: "toolbarMoreLeft"
            readonly property var span: root._shownSpan()
            x: toolbarFlick.x
            width: Math.max(0, Math.min(toolbarFlick.width, span.left))
            more: root.moreLeft
            arrow: "\u2039"
            atLeft: true
        }
        RowEdge {
            objectName: "toolbarMoreRight"
            readonly property var span: root._shownSpan()
            x: toolbarFlick.x + Math.max(0, span.right)
            width: Math.max(0, toolbarFlick.width - Math.max(0, span.right))
            more: root.moreRight
            arrow: "\u203A"
            atLeft: false
        }

        Rectangle {
            id: disconnectButton
            objectName: "disconnectButton"
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            width: disconnectRow.implicitWidth + 14
            height: 28
            radius: 6
            color: disconnectArea.containsMouse ? Qt.darker(root._tone("safetyStop"), 1.1) : root._tint("safetyStop", 0.15)
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Disconnect")
            Accessible.onPressAction: root.disconnectRequested()

            Row {
                id: disconnectRow
                anchors.centerIn: parent
                spacing: 4
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "\u2716"
                    font.pixelSize: 12
                    color: root._tone("safetyStop")
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Disconnect")
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    font.family: root._theme ? root._theme.fontFamily : ""
                    color: root._pillTone(disconnectArea.containsMouse ? "textPrimary" : "safetyStop")
                }
            }
            MouseArea {
                id: disconnectArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: root.disconnectRequested()
            }
            ToolTip.visible: disconnectArea.containsMouse
            ToolTip.delay: 500
            ToolTip.text: root.disconnectTooltip
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The bar at the top of the home screen: this PC's own side (receiver state,
// its Connection ID with a copy button, the device counts) and the way to
// another PC by its Connection ID (register it, or connect to it at once).
Rectangle {
    id: root

    signal loginRequired()

    property bool _isRegistering: false
    property bool _isConnecting: false
    property string _registerError: ""
    property string _connectError: ""
    readonly property string _errorText: _registerError !== "" ? _registerError : _connectError

    readonly property var _app: typeof tesselApp !== "undefined" ? tesselApp : null
    readonly property var _dc: typeof directConnect !== "undefined" ? directConnect : null
    readonly property var _dash: typeof dashboardData !== "undefined" ? dashboardData : null
    readonly property var _devices: typeof deviceListModel !== "undefined" ? deviceListModel : null

    readonly property string _joined: seg1.text + seg2.text + seg3.text
    // Both buttons and every key that acts share this one condition, so a
    // request never starts while the panel's own is still out.
    readonly property bool _canAct: _joined.length === 9 && !!_dc && !_isRegistering && !_isConnecting

    readonly property alias seg1: seg1
    readonly property alias seg2: seg2
    readonly property alias seg3: seg3
    readonly property alias passwordField: passwordField
    readonly property alias registerBtn: registerBtn
    readonly property alias connectBtn: connectBtn
    readonly property alias copyButton: copyButton
    readonly property alias successRow: successRow

    color: "transparent"
    implicitHeight: 96

    function _hyphenated() {
        return seg1.text + "-" + seg2.text + "-" + seg3.text
    }

    function registerAction() {
        if (_joined.length !== 9 || !_dc)
            return
        _registerError = ""
        _connectError = ""
        _isRegistering = true
        _dc.registerDevice(_hyphenated())
    }

    function connectAction() {
        if (_joined.length !== 9 || !_dc)
            return
        _registerError = ""
        _connectError = ""
        _isConnecting = true
        const id = _hyphenated()
        if (passwordField.text !== "")
            _dc.connectWithPassword(id, passwordField.text)
        else
            _dc.connectById(id)
    }

    function _keyConnect() {
        if (_canAct)
            connectAction()
    }

    function _keyRegister() {
        if (_canAct)
            registerAction()
    }

    function _copyId() {
        if (!_app || !_app.connectionId)
            return
        const bare = _app.connectionId.replace(/[-\s]/g, "")
        if (bare === "")
            return
        clipboardHelper.text = bare
        clipboardHelper.selectAll()
        clipboardHelper.copy()
        copyButton.copied = true
        copyResetTimer.restart()
    }

    // Cleans a field's text and spreads a longer one over the fields; setting
    // a field from here runs this again for that field.
    function _segmentChanged(field) {
        passwordField.text = ""
        const cleaned = field.text.replace(/[^A-Za-z0-9]/g, "").toUpperCase()
        if (field === seg1) {
            if (cleaned.length > 3) {
                seg1.text = cleaned.substring(0, 3)
                seg2.text = cleaned.substring(3, 6)
                seg3.text = cleaned.substring(6, 9)
                if (cleaned.length >= 6)
                    seg3.forceActiveFocus()
                else
                    seg2.forceActiveFocus()
                return
            }
            if (seg1.text !== cleaned)
                seg1.text = cleaned
            if (cleaned.length === 3 && seg1.activeFocus)
                seg2.forceActiveFocus()
        } else if (field === seg2) {
            if (cleaned.length > 3) {
                seg2.text = cleaned.substring(0, 3)
                seg3.text = cleaned.substring(3, 6)
                seg3.forceActiveFocus()
                return
            }
            if (seg2.text !== cleaned)
                seg2.text = cleaned
            if (cleaned.length === 3 && seg2.activeFocus)
                seg3.forceActiveFocus()
        } else if (seg3.text !== cleaned) {
            seg3.text = cleaned
        }
    }

    function _loadingFallback() {
        if (root._dc && !root._dc.loading) {
            root._isRegistering = false
            root._isConnecting = false
        }
    }

    on_ErrorTextChanged: {
        if (_errorText !== "") {
            successAnim.stop()
            successRow.opacity = 0
        }
    }

    Connections {
        target: root._dc
        ignoreUnknownSignals: true

        function onDeviceRegistered(deviceId, label) {
            if (root._devices)
                root._devices.fetch()
            if (!root._isRegistering)
                return
            root._isRegistering = false
            root._registerError = ""
            seg1.text = ""
            seg2.text = ""
            seg3.text = ""
            successText.text = qsTr("장치 등록 완료: %1").arg(label)
            successAnim.restart()
            seg1.forceActiveFocus()
        }

        function onConnectionSuccess(sessionId, relayToken, e2eKey, relayUrl) {
            if (!root._isConnecting)
                return
            root._isConnecting = false
            root._connectError = ""
            seg1.text = ""
            seg2.text = ""
            seg3.text = ""
            passwordField.text = ""
            root._app.connectDirect(sessionId, relayToken, e2eKey ? e2eKey : "", relayUrl ? relayUrl : "")
        }

        function onConnectionError(message) {
            if (!root._isRegistering && !root._isConnecting)
                return
            if (root._isRegistering) {
                root._isRegistering = false
                root._registerError = message
            } else {
                root._isConnecting = false
                root._connectError = message
            }
            seg1.forceActiveFocus()
            errorClearTimer.restart()
        }

        function onLoadingChanged() {
            if (root._dc && !root._dc.loading && (root._isRegistering || root._isConnecting))
                Qt.callLater(root._loadingFallback)
        }
    }

    TextEdit {
        id: clipboardHelper
        objectName: "clipboardHelper"
        visible: false
        textFormat: TextEdit.PlainText
    }

    Timer {
        id: copyResetTimer
        interval: 2000
        onTriggered: copyButton.copied = false
    }

    Timer {
        id: errorClearTimer
        interval: 8000
        onTriggered: {
            root._registerError = ""
            root._connectError = ""
        }
    }

    component IdField: TextField {
        id: field
        implicitWidth: 60
        implicitHeight: 36
        activeFocusOnTab: true
        horizontalAlignment: TextInput.AlignHCenter
        color: NRThemeManager.textPrimary
        font.family: NRThemeManager.monoFontFamily
        font.pixelSize: 16
        font.bold: true
        font.letterSpacing: 1
        inputMethodHints: Qt.ImhNone
        placeholderText: "XXX"
        placeholderTextColor: Qt.rgba(NRThemeManager.textMuted.r, NRThemeManager.textMuted.g,
                                      NRThemeManager.textMuted.b, 0.4)
        Accessible.role: Accessible.EditableText
        background: Rectangle {
            color: NRThemeManager.surface
            radius: 6
            border.width: field.activeFocus ? 2 : 1
            border.color: field.activeFocus ? NRThemeManager.norvikRed : NRThemeManager.border
        }
    }

    component ActionButton: Rectangle {
        id: button
        property bool btnEnabled: false
        property bool busy: false
        property string label: ""
        property color labelColor: "#FFFFFF"
        property color busyColor: "#FFFFFF"
        readonly property bool hovered: mouse.containsMouse
        readonly property bool pressed: mouse.pressed
        signal activated()

        implicitWidth: busy ? 80 : 68
        implicitHeight: 36
        radius: 6
        activeFocusOnTab: true
        opacity: btnEnabled ? 1.0 : (busy ? 0.8 : 0.5)

        Behavior on implicitWidth { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }

        Accessible.role: Accessible.Button
        Accessible.onPressAction: if (button.btnEnabled) button.activated()

        Keys.onReturnPressed: if (button.btnEnabled) button.activated()
        Keys.onEnterPressed: if (button.btnEnabled) button.activated()
        Keys.onSpacePressed: if (button.btnEnabled) button.activated()

        Row {
            anchors.centerIn: parent
            spacing: 4
            BusyIndicator {
                width: 14
                height: 14
                anchors.verticalCenter: parent.verticalCenter
                visible: button.busy
                running: button.busy
                palette.dark: button.busyColor
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: button.label
                color: button.labelColor
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 13
                font.weight: Font.Medium
            }
        }

        MouseArea {
            id: mouse
            anchors.fill: parent
            hoverEnabled: true
            enabled: button.btnEnabled
            cursorShape: button.btnEnabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: button.activated()
        }
    }

    Rectangle {
        id: connectBar
        objectName: "connectBar"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: 8
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        height: 80
        radius: 10
        color: NRThemeManager.surface
        border.width: 1
        border.color: NRThemeManager.border

        RowLayout {
            id: barRow
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 0

            RowLayout {
                Layout.fillHeight: true
                Layout.preferredWidth: barRow.width * 0.45
                spacing: 8

                Rectangle {
                    objectName: "statusDot"
                    width: 8
                    height: 8
                    radius: 4
                    Layout.alignment: Qt.AlignVCenter
                    color: !root._app ? NRThemeManager.textMuted
                         : root._app.isReceiverOnline ? NRThemeManager.safetyRun
                         : root._app.receiverState === 4 ? NRThemeManager.safetyStop
                         : NRThemeManager.safetyWarning
                }

                Text {
                    id: connectionIdText
                    objectName: "connectionIdText"
                    Layout.alignment: Qt.AlignVCenter
                    text: root._app && root._app.connectionId ? root._app.connectionId : "--- --- ---"
                    textFormat: Text.PlainText
                    color: NRThemeManager.textPrimary
                    font.family: NRThemeManager.monoFontFamily
                    font.pixelSize: 16
                    font.bold: true
                    font.letterSpacing: 1
                }

                Rectangle {
                    id: copyButton
                    objectName: "copyButton"
                    property bool copied: false
                    readonly property color _run: NRThemeManager.safetyRun
                    Layout.alignment: Qt.AlignVCenter
                    width: 28
                    height: 28
                    radius: 6
                    activeFocusOnTab: true
                    color: copied ? Qt.rgba(_run.r, _run.g, _run.b, 0.15)
                         : (copyMouse.containsMouse || activeFocus) ? NRThemeManager.surfaceHover : "transparent"
                    border.color: copied ? NRThemeManager.safetyRun : activeFocus ? NRThemeManager.norvikRed : NRThemeManager.border
                    border.width: activeFocus ? 2 : 1

                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Copy my Connection ID")
                    Accessible.onPressAction: root._copyId()
                    Keys.onReturnPressed: root._copyId()
                    Keys.onEnterPressed: root._copyId()
                    Keys.onSpacePressed: root._copyId()

                    Text {
                        anchors.centerIn: parent
                        text: copyButton.copied ? "\u2713" : "\u{1F4CB}"
                        color: copyButton.copied ? NRThemeManager.safetyRun : NRThemeManager.textSecondary
                        font.pixelSize: copyButton.copied ? 14 : 12
                    }

                    MouseArea {
                        id: copyMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root._copyId()
                    }

                    ToolTip.visible: copyMouse.containsMouse && !!copyMouse.Window.window && !copied
                    ToolTip.delay: 500
                    ToolTip.text: qsTr("Copy ID")
                }

                Text {
                    Layout.alignment: Qt.AlignVCenter
                    text: "\u00B7"
                    color: NRThemeManager.textMuted
                    font.pixelSize: 12
                }

                Text {
                    objectName: "receiverStatusText"
                    Layout.alignment: Qt.AlignVCenter
                    text: root._app ? root._app.receiverStatusText : qsTr("Initializing...")
                    textFormat: Text.PlainText
                    color: NRThemeManager.textSecondary
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 12
                }

                Text {
                    objectName: "deviceCounts"
                    Layout.alignment: Qt.AlignVCenter
                    text: root._dash ? "(" + root._dash.onlineDevices + "/" + root._dash.totalDevices + ")" : "(0/0)"
                    color: NRThemeManager.textMuted
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 12
                }

                Item { Layout.fillWidth: true }
            }

            Rectangle {
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                Layout.topMargin: 14
                Layout.bottomMargin: 14
                color: NRThemeManager.border
            }

            Item { Layout.preferredWidth: 20 }

            ColumnLayout {
                Layout.fillHeight: true
                spacing: 2

                Item { Layout.fillHeight: true }

                RowLayout {
                    id: idRow
                    objectName: "idRow"
                    spacing: 6

                    IdField {
                        id: seg1
                        objectName: "seg1"
                        KeyNavigation.tab: passwordField
                        Keys.onReturnPressed: root._keyConnect()
                        Keys.onEnterPressed: root._keyConnect()
                        onTextChanged: root._segmentChanged(seg1)
                        maximumLength: 11
                        Accessible.name: qsTr("Connection ID segment 1")
                        Accessible.description: qsTr("Enter first 3 characters of remote 9-digit Connection ID")
                    }
                    Text {
                        text: "-"
                        color: NRThemeManager.textMuted
                        font.pixelSize: 16
                        font.bold: true
                    }
                    IdField {
                        id: seg2
                        objectName: "seg2"
                        KeyNavigation.tab: passwordField
                        Keys.onReturnPressed: root._keyConnect()
                        Keys.onEnterPressed: root._keyConnect()
                        onTextChanged: root._segmentChanged(seg2)
                        maximumLength: 11
                        KeyNavigation.backtab: seg1
                        Accessible.name: qsTr("Connection ID segment 2")
                        Accessible.description: qsTr("Enter middle 3 characters of remote 9-digit Connection ID")
                    }
                    Text {
                        text: "-"
                        color: NRThemeManager.textMuted
                        font.pixelSize: 16
                        font.bold: true
                    }
                    IdField {
                        id: seg3
                        objectName: "seg3"
                        KeyNavigation.tab: passwordField
                        Keys.onReturnPressed: root._keyConnect()
                        Keys.onEnterPressed: root._keyConnect()
                        onTextChanged: root._segmentChanged(seg3)
                        maximumLength: 3
                        KeyNavigation.backtab: seg2
                        Accessible.name: qsTr("Connection ID segment 3")
                        Accessible.description: qsTr("Enter last 3 characters of remote 9-digit Connection ID")
                    }

                    ActionButton {
                        id: registerBtn
                        objectName: "registerBtn"
                        btnEnabled: root._canAct
                        busy: root._isRegistering
                        label: root._isRegistering ? qsTr("등록 중...") : qsTr("등록")
                        color: !btnEnabled ? NRThemeManager.textMuted
                             : pressed ? Qt.darker(NRThemeManager.norvikRed, 1.15)
                             : (hovered || activeFocus) ? NRThemeManager.norvikRedLight
                             : NRThemeManager.norvikRed
                        border.width: activeFocus ? 2 : 0
                        border.color: "#FFFFFF"
                        KeyNavigation.tab: connectBtn
                        KeyNavigation.backtab: passwordField
                        Accessible.name: qsTr("Register device")
                        Accessible.description: qsTr("Add the entered Connection ID to My Devices")
                        onActivated: root.registerAction()
                    }

                    ActionButton {
                        id: connectBtn
                        objectName: "connectBtn"
                        btnEnabled: root._canAct
                        busy: root._isConnecting
                        label: root._isConnecting ? qsTr("연결 중...") : qsTr("연결")
                        labelColor: btnEnabled ? NRThemeManager.textPrimary : NRThemeManager.textMuted
                        busyColor: NRThemeManager.textPrimary
                        color: !btnEnabled ? NRThemeManager.textMuted
                             : (hovered || activeFocus) ? Qt.lighter(NRThemeManager.surface, 1.3)
                             : NRThemeManager.surface
                        border.width: activeFocus ? 2 : 1
                        border.color: activeFocus ? NRThemeManager.norvikRed : NRThemeManager.border
                        KeyNavigation.backtab: registerBtn
                        Accessible.name: qsTr("Connect now")
                        Accessible.description: qsTr("Start a remote session to the entered Connection ID")
                        onActivated: root.connectAction()
                    }
                }

                RowLayout {
                    spacing: 8

                    TextField {
                        id: passwordField
                        objectName: "passwordField"
                        implicitWidth: 160
                        implicitHeight: 28
                        activeFocusOnTab: false
                        placeholderText: qsTr("비밀번호 (선택)")
                        placeholderTextColor: NRThemeManager.textMuted
                        echoMode: TextInput.Password
                        color: NRThemeManager.textPrimary
                        font.family: NRThemeManager.fontFamily
                        font.pixelSize: 12
                        KeyNavigation.tab: registerBtn
                        KeyNavigation.backtab: seg3
                        Keys.onReturnPressed: root._keyConnect()
                        Keys.onEnterPressed: root._keyConnect()
                        Accessible.role: Accessible.EditableText
                        Accessible.name: qsTr("Remote device password")
                        background: Rectangle {
                            color: NRThemeManager.surface
                            radius: 6
                            border.width: 1
                            border.color: passwordField.activeFocus ? NRThemeManager.norvikRed : NRThemeManager.border
                        }
                    }

                    Row {
                        id: errorRow
                        objectName: "errorRow"
                        spacing: 4
                        visible: root._errorText !== ""

                        Text {
                            id: errorSign
                            anchors.verticalCenter: parent.verticalCenter
                            text: "\u26A0"
                            color: NRThemeManager.safetyStop
                            font.pixelSize: 12
                        }
                        Text {
                            id: inlineErrorText
                            objectName: "inlineErrorText"
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth,
                                            Math.max(0, idRow.width - passwordField.width - 8 - errorSign.width - 4))
                            text: root._errorText
                            textFormat: Text.PlainText
                            color: NRThemeManager.safetyStop
                            font.family: NRThemeManager.fontFamily
                            font.pixelSize: 12
                            wrapMode: Text.WordWrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            Accessible.role: Accessible.AlertMessage
                            Accessible.name: text
                        }
                    }

                    Row {
                        id: successRow
                        objectName: "successRow"
                        spacing: 4
                        opacity: 0
                        visible: opacity > 0 && root._errorText === ""

                        Text {
                            id: successSign
                            anchors.verticalCenter: parent.verticalCenter
                            text: "\u2713"
                            color: NRThemeManager.safetyRun
                            font.pixelSize: 12
                        }
                        Text {
                            id: successText
                            objectName: "successText"
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth,
                                            Math.max(0, idRow.width - passwordField.width - 8 - successSign.width - 4))
                            textFormat: Text.PlainText
                            color: NRThemeManager.safetyRun
                            font.family: NRThemeManager.fontFamily
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            elide: Text.ElideRight
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }

                        SequentialAnimation {
                            id: successAnim
                            NumberAnimation { target: successRow; property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.OutCubic }
                            PauseAnimation { duration: 2000 }
                            NumberAnimation { target: successRow; property: "opacity"; from: 1; to: 0; duration: 300; easing.type: Easing.InCubic }
                        }
                    }

                    Text {
                        id: signInHint
                        objectName: "signInHint"
                        text: qsTr("Sign in for management features")
                        color: NRThemeManager.textMuted
                        font.family: NRThemeManager.fontFamily
                        font.pixelSize: 12
                        visible: !!root._app && !root._app.isAuthenticated && root._errorText === "" && successRow.opacity === 0
                        Accessible.role: Accessible.Link
                        Accessible.name: text
                        Accessible.onPressAction: navController.navigateTo(8)

                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: navController.navigateTo(8)
                        }
                    }
                }

                Item { Layout.fillHeight: true }
            }

            Item { Layout.fillWidth: true }
        }
    }
}

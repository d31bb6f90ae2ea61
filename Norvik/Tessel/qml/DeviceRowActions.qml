import QtQuick

// The actions cell of a device row: Connect, Wake, Clear default and Delete,
// as the device's status, sharing, acceptance, saved default and the user's
// role allow. It keeps no state: it reads the row and calls the page's
// dialogs (`page`: the Devices page) and the context objects.
Item {
    id: cell

    // The row whose device this is, and the Devices page that placed it.
    property Item row: null
    property Item page: null

    readonly property string _devId: row ? row._devId : ""
    readonly property string _label: !row ? "" : row._displayName !== "" ? row._displayName : row._hostname
    readonly property string _address: !row ? "" : row._ip !== "" ? row._ip : row._hostname
    readonly property var _app: typeof tesselApp !== "undefined" ? tesselApp : null
    readonly property var _dc: typeof directConnect !== "undefined" ? directConnect : null
    readonly property var _dm: typeof deviceManager !== "undefined" ? deviceManager : null

    readonly property bool _showConnect: !!row && row._status === "ONLINE"
    readonly property bool _showWake: !!row && row._status === "OFFLINE" && !row._shared && !row._awaiting
    readonly property bool _showClearDefault: !!row && row._preferredMethod !== "" && !row._shared
                                              && !!_app && _app.userRole !== "Viewer"
    readonly property bool _showDelete: !!row && !row._shared

    readonly property var _methodKeys: ["norvik", "rdp", "vnc", "ssh", "telnet"]

    function _available(key) {
        switch (key) {
        case "norvik": return row._connId !== ""
        case "rdp": return row._rdpEnabled
        case "vnc": return row._vncEnabled
        case "ssh": return row._sshEnabled
        case "telnet": return row._telnetEnabled
        }
        return false
    }

    function _launchViaKey(key) {
        if (key === "norvik") {
            if (_app)
                _app.createSession(_devId)
            return
        }
        if (key === "rdp") {
            if (_dc && _dc.hasRdpCredentials(_devId)) {
                _dc.launchRdp(_devId)
            } else {
                page.singleRdpCreds.setTarget(_devId, _address, _label, "rdp")
                page.singleRdpCreds.open()
            }
            return
        }
        if (_dc)
            _dc.launchWebProtocol(_devId, key)
    }

    function connectDevice() {
        const available = _methodKeys.filter(k => _available(k))
        const preferred = row._preferredMethod
        if (_methodKeys.indexOf(preferred) >= 0 && _available(preferred)) {
            _launchViaKey(preferred)
            return
        }
        if (available.length >= 2) {
            page.connectChooser.setTarget(_devId, _label, _address, row._connId, row._rdpEnabled, row._vncEnabled,
                                          row._sshEnabled, row._telnetEnabled, preferred)
            page.connectChooser.open()
            return
        }
        if (available.length === 1)
            _launchViaKey(available[0])
    }

    function wake() {
        if (!_dm)
            return
        _dm.wakeDevice(_devId)
        page.wakeToast.showMessage(qsTranslate("DevicesPage", "Wake signal sent to %1").arg(_label))
    }

    function clearDefault() {
        if (_dm)
            _dm.setPreferredMethod(_devId, "")
    }

    function deleteDevice() {
        page._deleteTargetId = _devId
        page._deleteTargetName = _label
        page._deleteTargetConnId = page._dashedId(row._connId)
        page.deleteConfirmDialog.open()
    }

    Row {
        id: actions
        objectName: "rowActions"
        // Right-aligned by position, so the actions keep their order.
        x: cell.width - width
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        ActionText {
            objectName: "actionConnect"
            visible: cell._showConnect
            text: qsTranslate("DevicesPage", "Connect")
            tone: NRThemeManager.norvikRed
            Accessible.role: Accessible.Button
            Accessible.name: qsTranslate("DevicesPage", "Connect %1").arg(cell._label)
            Accessible.onPressAction: cell.connectDevice()
            onActivated: cell.connectDevice()
        }
        ActionText {
            objectName: "actionWake"
            visible: cell._showWake
            text: qsTranslate("DevicesPage", "Wake")
            tone: NRThemeManager.safetyInfo
            Accessible.role: Accessible.Button
            Accessible.name: qsTranslate("DevicesPage", "Wake %1").arg(cell._label)
            Accessible.onPressAction: cell.wake()
            onActivated: cell.wake()
        }
        ActionText {
            objectName: "actionClearDefault"
            visible: cell._showClearDefault
            text: qsTranslate("DevicesPage", "Clear default")
            tone: NRThemeManager.textMuted
            Accessible.role: Accessible.Button
            Accessible.name: qsTranslate("DevicesPage", "Clear default %1").arg(cell._label)
            Accessible.onPressAction: cell.clearDefault()
            onActivated: cell.clearDefault()
        }
        ActionText {
            objectName: "actionDelete"
            visible: cell._showDelete
            text: qsTranslate("DevicesPage", "Delete")
            tone: NRThemeManager.safetyStop
            Accessible.role: Accessible.Button
            Accessible.name: qsTranslate("DevicesPage", "Delete %1").arg(cell._label)
            Accessible.onPressAction: cell.deleteDevice()
            onActivated: cell.deleteDevice()
        }
    }

    component ActionText: Text {
        id: action
        property color tone: "transparent"
        signal activated()

        color: tone
        textFormat: Text.PlainText
        font.family: NRThemeManager.fontFamily
        font.pixelSize: 12
        font.weight: Font.Medium

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: action.activated()
        }
    }
}

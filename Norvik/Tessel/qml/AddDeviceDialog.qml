import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Adds a device to the organisation: a PC with the agent by its Connection
// ID, or a host by address once a probe has found its open ports. All server
// work is the direct-connect object's; its answers are heard even while the
// dialog is closed, so that a claim made elsewhere also refreshes the list.
// This dialog's texts are fixed and read the same in both languages.
Dialog {
    id: root

    property int _tab: 0
    property string _connectionIdInput: ""
    property string _ipHost: ""
    property string _ipAlias: ""
    property bool _probed: false
    property bool _probeRdp: false
    property bool _probeVnc: false
    property bool _probeSsh: false
    property bool _probeTelnet: false
    property string _errorMessage: ""
    property var _sharedRows: []
    property string _sharedFor: ""
    readonly property int _sharedRowHeight: 24

    readonly property var _theme: NRThemeManager
    readonly property var _dc: typeof directConnect !== "undefined" ? directConnect : null
    readonly property bool _loading: _dc ? _dc.loading : false
    readonly property bool _anyOpen: _probeRdp || _probeVnc || _probeSsh || _probeTelnet
    readonly property bool _canRegister: {
        if (!_dc || _loading)
            return false
        if (_tab === 0)
            return _connectionIdInput.replace(/[^A-Za-z0-9]/g, "").length === 9
        if (_tab === 1)
            return _probed && _anyOpen
        return false
    }

    signal deviceAdded()

    function _tint(c, alpha) {
        return Qt.rgba(c.r, c.g, c.b, alpha)
    }

    function _selectTab(tab) {
        _tab = tab
        _errorMessage = ""
    }

    function _register() {
        if (!_dc || !_canRegister)
            return
        if (_tab === 0)
            _dc.registerDevice(_connectionIdInput)
        else if (_tab === 1)
            _dc.bulkRegister(_ipHost, _ipAlias, _probeRdp, _probeVnc, _probeSsh, _probeTelnet)
    }

    modal: true
    width: 520
    padding: 0
    // Centred on whole pixels: at a half pixel the software renderer leaves
    // 1 px lines undrawn when their colour changes.
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0

    background: Rectangle {
        color: root._theme.surface
        border.width: 1
        border.color: root._theme.border
        radius: 12
    }

    onOpened: {
        _tab = 0
        _connectionIdInput = ""
        _ipHost = ""
        _ipAlias = ""
        _probed = false
        _probeRdp = false
        _probeVnc = false
        _probeSsh = false
        _probeTelnet = false
        _errorMessage = ""
        _sharedRows = []
        _sharedFor = ""
    }

    Connections {
        target: root._dc
        function onProbeResult(host, rdp, vnc, ssh, telnet) {
            // An answer for a host the field no longer holds says nothing
            // about the one it holds now.
            if (String(host).toLowerCase() !== root._ipHost.trim().toLowerCase())
                return
            root._probed = true
            root._probeRdp = rdp
            root._probeVnc = vnc
            root._probeSsh = ssh
            root._probeTelnet = telnet
        }
        function onBulkRegisterDone(created, updated, skipped, skipMessage, sharedWith) {
            if (created + updated > 0) {
                root.deviceAdded()
                root.close()
                return
            }
            root._errorMessage = skipMessage
            root._sharedFor = skipMessage
            root._sharedRows = sharedWith ? sharedWith : []
        }
        function onDeviceRegistered(deviceId, label) {
            root.deviceAdded()
            root.close()
        }
        function onConnectionError(message) {
            root._errorMessage = message
        }
    }

    component FieldLabel: Text {
        color: NRThemeManager.textSecondary
        font.family: NRThemeManager.fontFamily
        font.pixelSize: 12
    }

    component InputField: TextField {
        Layout.fillWidth: true
        color: NRThemeManager.textPrimary
        placeholderTextColor: NRThemeManager.textMuted
        font.family: NRThemeManager.fontFamily
        font.pixelSize: 13
        background: Rectangle {
            color: NRThemeManager.surfaceElevated
            border.width: 1
            border.color: NRThemeManager.border
            radius: 6
        }
    }

    contentItem: ColumnLayout {
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 12
            Layout.topMargin: 16
            Layout.bottomMargin: 16

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Text {
                    Layout.fillWidth: true
                    text: "장치 추가"
                    color: root._theme.textPrimary
                    font.family: root._theme.fontFamily
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    text: "Connection ID / IP / LAN 스캔"
                    color: root._theme.textMuted
                    font.family: root._theme.fontFamily
                    font.pixelSize: 12
                }
            }
            Button {
                id: closeButton
                objectName: "closeButton"
                Accessible.onPressAction: root.close()
                flat: true
                text: "\u00D7"
                Accessible.name: "닫기"
                background: Item {}
                contentItem: Text {
                    text: closeButton.text
                    color: root._theme.textMuted
                    font.pixelSize: 20
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: root.close()
            }
        }

        Rectangle {
            objectName: "tabBar"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.preferredHeight: 36
            radius: 8
            color: root._theme.surfaceElevated

            RowLayout {
                anchors.fill: parent
                anchors.margins: 4
                spacing: 4

                Repeater {
                    model: ["Connection ID", "IP / Domain", "LAN 스캔"]
                    delegate: Rectangle {
                        id: tab
                        required property int index
                        required property string modelData
                        readonly property bool selected: root._tab === index

                        objectName: "tab" + index
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.fillHeight: true
                        radius: 6
                        color: selected ? root._theme.surface : "transparent"

                        Text {
                            anchors.centerIn: parent
                            text: tab.modelData
                            color: tab.selected ? root._theme.textPrimary : root._theme.textMuted
                            font.family: root._theme.fontFamily
                            font.pixelSize: 12
                            font.weight: tab.selected ? Font.Medium : Font.Normal
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            Accessible.role: Accessible.PageTab
                            Accessible.name: tab.modelData
                            Accessible.onPressAction: root._selectTab(tab.index)
                            onClicked: root._selectTab(tab.index)
                        }
                    }
                }
            }
        }

        // Connection ID.
        ColumnLayout {
            objectName: "connectionIdTab"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 16
            spacing: 8
            visible: root._tab === 0

            FieldLabel { text: "9자리 Connection ID" }
            TextField {
                id: connectionIdField
                objectName: "connectionIdField"
                Layout.fillWidth: true
                text: root._connectionIdInput
                placeholderText: "XXX-XXX-XXX"
                horizontalAlignment: Text.AlignHCenter
                color: root._theme.textPrimary
                placeholderTextColor: root._theme.textMuted
                font.family: root._theme.monoFontFamily
                font.pixelSize: 20
                font.weight: Font.DemiBold
                Accessible.name: "9자리 Connection ID"
                background: Rectangle {
                    color: root._theme.surfaceElevated
                    radius: 8
                    border.width: 1
                    border.color: root._errorMessage !== "" ? root._theme.safetyStop : root._theme.border
                }
                onTextEdited: {
                    const position = cursorPosition
                    root._connectionIdInput = text.toUpperCase()
                    cursorPosition = position
                }
            }
        }

        // IP / Domain.
        ColumnLayout {
            objectName: "ipTab"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 16
            spacing: 12
            visible: root._tab === 1

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                FieldLabel { text: "호스트 / IP" }
                InputField {
                    objectName: "ipHostField"
                    text: root._ipHost
                    placeholderText: "192.168.1.10 or server.example.com"
                    Accessible.name: "호스트 / IP"
                    onTextEdited: {
                        root._ipHost = text
                        root._probed = false
                        root._errorMessage = ""
                    }
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                FieldLabel { text: "별칭 (선택)" }
                InputField {
                    objectName: "ipAliasField"
                    text: root._ipAlias
                    placeholderText: "Dev Server #1"
                    Accessible.name: "별칭 (선택)"
                    onTextEdited: root._ipAlias = text
                }
            }
            Button {
                id: scanButton
                objectName: "scanButton"
                Accessible.onPressAction: if (enabled) clicked()
                Layout.fillWidth: true
                text: root._loading ? "스캔 중..." : "포트 스캔"
                enabled: !root._loading && root._ipHost.trim() !== ""
                Accessible.name: text
                contentItem: Text {
                    text: scanButton.text
                    color: root._theme.textPrimary
                    font.family: root._theme.fontFamily
                    font.pixelSize: 12
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitHeight: 32
                    radius: 6
                    border.width: 1
                    border.color: root._theme.border
                    color: !scanButton.enabled ? root._tint(root._theme.surfaceElevated, 0.4)
                         : scanButton.hovered ? root._theme.surface : root._theme.surfaceElevated
                }
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.NoButton
                    cursorShape: Qt.PointingHandCursor
                }
                onClicked: {
                    root._errorMessage = ""
                    if (root._dc)
                        root._dc.probeHost(root._ipHost)
                }
            }
            Flow {
                objectName: "probeResults"
                Layout.fillWidth: true
                spacing: 6
                visible: root._probed

                Repeater {
                    model: [
                        { label: "RDP", open: root._probeRdp, token: "safetyInfo" },
                        { label: "VNC", open: root._probeVnc, token: "safetyRun" },
                        { label: "SSH", open: root._probeSsh, token: "safetyWarning" },
                        { label: "Telnet", open: root._probeTelnet, token: "textMuted" }
                    ]
                    delegate: Rectangle {
                        id: pill
                        required property var modelData
                        readonly property color tone: root._theme[modelData.token]
                        objectName: "pill_" + modelData.label
                        visible: modelData.open
                        width: pillText.implicitWidth + 16
                        height: pillText.implicitHeight + 6
                        radius: 10
                        color: root._tint(tone, 0.1)
                        border.width: 1
                        border.color: root._tint(tone, 0.3)

                        Text {
                            id: pillText
                            anchors.centerIn: parent
                            text: pill.modelData.label
                            color: pill.tone
                            font.family: root._theme.fontFamily
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                        }
                    }
                }
                Text {
                    objectName: "noPortText"
                    visible: !root._anyOpen
                    text: "열린 포트 없음 — Norvik Agent 설치를 고려하세요."
                    color: root._theme.textMuted
                    font.family: root._theme.fontFamily
                    font.pixelSize: 12
                }
            }
        }

        // LAN scan: not available yet.
        ColumnLayout {
            objectName: "lanTab"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 16
            Layout.bottomMargin: 16
            spacing: 8
            visible: root._tab === 2

            FieldLabel { text: "LAN 자동 스캔 (Agent 기반)" }
            Text {
                objectName: "lanText"
                Layout.fillWidth: true
                text: "기존에 설치된 Agent 를 통해 같은 LAN 내 장치를 자동 검색합니다. "
                      + "현재 구현 대기 중 — 다음 업데이트에서 사용 가능합니다."
                wrapMode: Text.WordWrap
                color: root._theme.textMuted
                font.family: root._theme.fontFamily
                font.pixelSize: 12
            }
        }

        Rectangle {
            objectName: "errorBanner"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 12
            // A plain height is ignored by the layout.
            Layout.preferredHeight: bannerText.contentHeight + 16
            visible: root._errorMessage !== ""
            radius: 6
            color: root._tint(root._theme.safetyStop, 0.1)
            border.width: 1
            border.color: root._tint(root._theme.safetyStop, 0.3)

            Text {
                id: bannerText
                objectName: "errorText"
                anchors.fill: parent
                anchors.margins: 8
                text: root._errorMessage
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: root._theme.safetyStop
                font.family: root._theme.fontFamily
                font.pixelSize: 12
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
        }

        ColumnLayout {
            objectName: "sharedBlock"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 6
            spacing: 2
            visible: root._sharedRows.length > 0 && root._errorMessage === root._sharedFor

            Text {
                objectName: "sharedHeading"
                text: "이 주소의 장치 (" + root._sharedRows.length + ")"
                color: root._theme.textMuted
                font.family: root._theme.fontFamily
                font.pixelSize: 12
            }
            SharedDeviceList {
                id: sharedRowList
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                rows: root._sharedRows
                onRowClicked: (deviceId) => {
                    if (typeof navController !== "undefined" && navController)
                        navController.navigateToDeviceDetail(deviceId)
                    root.close()
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 16
            Layout.bottomMargin: 20
            spacing: 8

            Item { Layout.fillWidth: true }
            Button {
                id: cancelButton
                objectName: "cancelButton"
                Accessible.onPressAction: root.close()
                text: "취소"
                Accessible.name: text
                contentItem: Text {
                    text: cancelButton.text
                    color: root._theme.textMuted
                    font.family: root._theme.fontFamily
                    font.pixelSize: 12
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitWidth: 72
                    implicitHeight: 32
                    color: "transparent"
                    radius: 6
                    border.width: 1
                    border.color: root._theme.border
                }
                onClicked: root.close()
            }
            Button {
                id: registerButton
                objectName: "registerButton"
                Accessible.onPressAction: root._register()
                text: root._loading ? "처리 중..." : "등록"
                enabled: root._canRegister
                Accessible.name: text
                contentItem: Text {
                    text: registerButton.text
                    color: registerButton.enabled ? "#FFFFFF" : root._theme.textMuted
                    font.family: root._theme.fontFamily
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitWidth: 72
                    implicitHeight: 32
                    radius: 6
                    color: registerButton.enabled ? root._theme.norvikRed : root._theme.surfaceElevated
                }
                onClicked: root._register()
            }
        }
    }
}

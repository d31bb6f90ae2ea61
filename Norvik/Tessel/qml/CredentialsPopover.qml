import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The sign-in for one gateway-protocol connection (RDP, SSH, VNC, Telnet) to
// one device, prefilled with what is saved for it. What is typed serves this
// connection in any case; with the remember box it is also kept in the
// system's credential store: RDP here (its two entries), the others by the
// placer. The popover launches nothing: its placer does, on credentialsSaved.
Dialog {
    id: pop

    property string deviceId: ""
    property string host: ""
    property string deviceHostname: ""
    property string protocol: "rdp"

    property string _prefillUser: ""
    property string _prefillPw: ""
    property string _prefillDomain: ""

    readonly property var _dc: typeof directConnect !== "undefined" ? directConnect : null
    readonly property string _title: protocol === "ssh" ? qsTr("SSH 자격증명")
                                   : protocol === "vnc" ? qsTr("VNC 비밀번호")
                                   : protocol === "telnet" ? qsTr("Telnet 자격증명")
                                   : qsTr("RDP 자격증명 저장")
    // Read once: the store does not come and go while the program runs.
    readonly property bool _storeAvailable: !!_dc && _dc.credentialStoreAvailable()
    readonly property string _storeName: Qt.platform.os === "windows" ? qsTr("Windows 자격 증명 관리자")
                                       : Qt.platform.os === "osx" ? qsTr("macOS 키체인")
                                       : qsTr("시스템 키링")
    readonly property string _infoText: {
        const note = protocol === "telnet" ? " " + qsTr("(Telnet은 평문 전송이라 가능하면 SSH 사용을 권장합니다.)") : ""
        if (!_storeAvailable)
            return qsTr("이 PC 에는 자격증명 저장소가 없어 저장하지 않습니다. 입력한 값은 이번 접속에만 씁니다.") + note
        if (protocol === "rdp" || protocol === "ssh")
            return qsTr("저장한 자격증명은 %1에 암호화되어 보관되며, 다음 접속 시 자동 입력됩니다.").arg(_storeName)
        if (protocol === "vnc")
            return qsTr("저장한 비밀번호는 %1에 암호화되어 보관되며, 다음 VNC 연결 시 자동 입력됩니다.").arg(_storeName)
        if (protocol === "telnet")
            return qsTr("저장한 자격증명은 %1에 암호화되어 보관됩니다.").arg(_storeName) + note
        return qsTr("첫 연결 시 자격증명을 입력합니다.")
    }
    readonly property bool _showUsername: protocol !== "vnc"
    readonly property bool _showDomain: protocol === "rdp"
    readonly property bool _canConnect: passwordField.text.length > 0
                                        && (!_showUsername || usernameField.text.trim().length > 0)

    signal credentialsSaved(string username, string password, string domain, bool remember)

    function setTarget(id, ipOrHost, hostnameLabel, protoKey, savedUser, savedPw, savedDomain) {
        deviceId = id ? String(id) : ""
        host = ipOrHost ? String(ipOrHost) : ""
        deviceHostname = hostnameLabel ? String(hostnameLabel) : ""
        protocol = protoKey ? String(protoKey) : "rdp"
        _prefillUser = savedUser ? String(savedUser) : ""
        _prefillPw = savedPw ? String(savedPw) : ""
        _prefillDomain = savedDomain ? String(savedDomain) : ""
    }

    function _connect() {
        if (!_canConnect)
            return
        const user = _showUsername ? usernameField.text : ""
        const domain = _showDomain ? domainField.text : ""
        const remember = rememberCheck.checked
        // A refused write is said, not hidden behind "저장 후 연결"; the
        // connection goes ahead with what was typed.
        if (remember && protocol === "rdp" && _dc
                && !_dc.saveRdpCredentials(deviceId, host, usernameField.text, passwordField.text, domainField.text)
                && typeof tesselApp !== "undefined" && tesselApp)
            tesselApp.showFailure(_dc.errorMessage)
        credentialsSaved(user, passwordField.text, domain, remember)
        close()
    }

    function _skip() {
        credentialsSaved("", "", "", false)
        close()
    }

    modal: true
    width: 420
    padding: 0
    topPadding: 0
    bottomPadding: 0
    leftPadding: 0
    rightPadding: 0
    header: null
    footer: null
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    background: Rectangle {
        color: NRThemeManager.surface
        border.width: 1
        border.color: NRThemeManager.border
        radius: 12
    }

    onAboutToShow: {
        usernameField.text = _prefillUser
        passwordField.text = _prefillPw
        domainField.text = _prefillDomain
        rememberCheck.checked = _storeAvailable
    }
    onOpened: {
        if (_showUsername && usernameField.text === "") {
            usernameField.forceActiveFocus()
        } else {
            passwordField.forceActiveFocus()
            passwordField.selectAll()
        }
    }

    contentItem: ColumnLayout {
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 12
            Layout.topMargin: 16
            Layout.bottomMargin: 12
            spacing: 8

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    objectName: "credsTitle"
                    Layout.fillWidth: true
                    text: pop._title
                    textFormat: Text.PlainText
                    color: NRThemeManager.textPrimary
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    objectName: "credsTarget"
                    Layout.fillWidth: true
                    text: pop.deviceHostname + "  (" + pop.host + ")"
                    textFormat: Text.PlainText
                    color: NRThemeManager.textMuted
                    font.family: NRThemeManager.monoFontFamily
                    font.pixelSize: 12
                    elide: Text.ElideRight
                }
            }
            Button {
                id: closeButton
                objectName: "credsClose"
                flat: true
                text: "\u00D7"
                font.pixelSize: 20
                Accessible.name: qsTr("닫기")
                // A screen reader's press acts as a click (the toolkit's own
                // press does nothing); so for every button here.
                Accessible.onPressAction: if (closeButton.enabled) closeButton.clicked()
                contentItem: Text {
                    text: "\u00D7"
                    color: NRThemeManager.textMuted
                    font.pixelSize: 20
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Item {}
                onClicked: pop.close()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.preferredHeight: 1
            color: NRThemeManager.border
        }

        Rectangle {
            objectName: "credsInfo"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 12
            Layout.preferredHeight: infoText.implicitHeight + 16
            radius: 6
            color: Qt.rgba(NRThemeManager.safetyInfo.r, NRThemeManager.safetyInfo.g, NRThemeManager.safetyInfo.b, 0.08)
            border.width: 1
            border.color: Qt.rgba(NRThemeManager.safetyInfo.r, NRThemeManager.safetyInfo.g, NRThemeManager.safetyInfo.b, 0.2)
            Text {
                id: infoText
                objectName: "credsInfoText"
                anchors.fill: parent
                anchors.margins: 8
                text: pop._infoText
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: NRThemeManager.textSecondary
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 12
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 12
            spacing: 10

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                visible: pop._showUsername
                Text {
                    text: qsTr("사용자명 *")
                    textFormat: Text.PlainText
                    color: NRThemeManager.textSecondary
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 12
                }
                TextField {
                    id: usernameField
                    objectName: "usernameField"
                    Layout.fillWidth: true
                    placeholderText: pop.protocol === "rdp" ? "alice  또는  CORP\\alice" : "alice"
                    Accessible.name: qsTr("사용자명")
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 12
                    color: NRThemeManager.textPrimary
                    placeholderTextColor: NRThemeManager.textMuted
                    background: Rectangle {
                        color: NRThemeManager.surfaceElevated
                        border.width: 1
                        border.color: NRThemeManager.border
                        radius: 6
                    }
                    onAccepted: pop._connect()
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    text: qsTr("비밀번호 *")
                    textFormat: Text.PlainText
                    color: NRThemeManager.textSecondary
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 12
                }
                TextField {
                    id: passwordField
                    objectName: "passwordField"
                    Layout.fillWidth: true
                    echoMode: TextInput.Password
                    Accessible.name: qsTr("비밀번호")
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 12
                    color: NRThemeManager.textPrimary
                    background: Rectangle {
                        color: NRThemeManager.surfaceElevated
                        border.width: 1
                        border.color: NRThemeManager.border
                        radius: 6
                    }
                    onAccepted: pop._connect()
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                visible: pop._showDomain
                Text {
                    text: qsTr("도메인 (선택)")
                    textFormat: Text.PlainText
                    color: NRThemeManager.textSecondary
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 12
                }
                TextField {
                    id: domainField
                    objectName: "domainField"
                    Layout.fillWidth: true
                    placeholderText: "CORP"
                    Accessible.name: qsTr("도메인")
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 12
                    color: NRThemeManager.textPrimary
                    placeholderTextColor: NRThemeManager.textMuted
                    background: Rectangle {
                        color: NRThemeManager.surfaceElevated
                        border.width: 1
                        border.color: NRThemeManager.border
                        radius: 6
                    }
                    onAccepted: pop._connect()
                }
            }

            CheckBox {
                id: rememberCheck
                objectName: "rememberCheck"
                enabled: pop._storeAvailable
                checked: pop._storeAvailable
                text: qsTr("이 PC 에 저장 (다음 접속 시 자동 입력)")
                Accessible.name: text
                // The toolkit's own toggle would flip even a disabled box.
                Accessible.onPressAction: if (rememberCheck.enabled) rememberCheck.toggle()
                Accessible.onToggleAction: if (rememberCheck.enabled) rememberCheck.toggle()
                contentItem: Text {
                    leftPadding: rememberCheck.indicator.width + 6
                    text: rememberCheck.text
                    textFormat: Text.PlainText
                    color: NRThemeManager.textSecondary
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 12
                    verticalAlignment: Text.AlignVCenter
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
                id: skipButton
                objectName: "skipButton"
                text: qsTr("건너뛰기")
                Accessible.name: text
                Accessible.onPressAction: if (skipButton.enabled) skipButton.clicked()
                contentItem: Text {
                    text: qsTr("건너뛰기")
                    textFormat: Text.PlainText
                    color: NRThemeManager.textMuted
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 12
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitHeight: 32
                    color: "transparent"
                    border.width: 1
                    border.color: NRThemeManager.border
                    radius: 6
                }
                onClicked: pop._skip()
            }
            Button {
                id: connectButton
                objectName: "connectButton"
                enabled: pop._canConnect
                text: rememberCheck.checked ? qsTr("저장 후 연결") : qsTr("연결")
                Accessible.name: text
                Accessible.onPressAction: if (connectButton.enabled) connectButton.clicked()
                contentItem: Text {
                    text: connectButton.text
                    textFormat: Text.PlainText
                    color: connectButton.enabled ? "#FFFFFF" : NRThemeManager.textMuted
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitHeight: 32
                    color: connectButton.enabled ? NRThemeManager.norvikRed : NRThemeManager.surfaceElevated
                    radius: 6
                }
                onClicked: pop._connect()
            }
        }
    }
}

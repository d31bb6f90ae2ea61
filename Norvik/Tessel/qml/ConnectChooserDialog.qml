import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Picks how to connect to one device that offers several ways in and has no
// usable saved default. The own session starts here; a gateway protocol is
// handed back to the placer, whose credentials prompt goes before the launch
// (a prompt inside this dialog would be drawn over it while it fades out).
// One instance per placer, reused: setTarget() and then open().
Dialog {
    id: dlg

    property string deviceId: ""
    property string deviceHostname: ""
    property string deviceHost: ""
    property bool hasNorvik: false
    property bool hasRdp: false
    property bool hasVnc: false
    property bool hasSsh: false
    property bool hasTelnet: false
    property string preferredMethod: ""
    property bool saveAsDefault: false

    signal credentialsRequested(string deviceId, string host, string hostname, string protocol)

    // What each method's row shows, by key.
    function _optionOf(key) {
        switch (key) {
        case "norvik":
            return { title: qsTr("Norvik"), desc: qsTr("화면 + 입력 + 오디오 + 파일전송 + 클립보드 (권장)"),
                     color: NRThemeManager.norvikRed, icon: "\u26A1" }
        case "rdp":
            return { title: qsTr("RDP"), desc: qsTr("Windows 원격 데스크톱"),
                     color: NRThemeManager.safetyInfo, icon: "\uD83D\uDDA5" }
        case "vnc":
            return { title: qsTr("VNC"), desc: qsTr("화면 공유 (RFB) — 모든 OS"),
                     color: NRThemeManager.safetyRun, icon: "\uD83D\uDC41" }
        case "ssh":
            return { title: qsTr("SSH"), desc: qsTr("보안 셸 터미널"),
                     color: NRThemeManager.safetyWarning, icon: "\u25B8" }
        }
        return { title: qsTr("Telnet"), desc: qsTr("레거시 터미널 (비암호화)"),
                 color: NRThemeManager.textMuted, icon: "\u25B9" }
    }
    // The offered keys, in display order; rows and digits both come from it.
    readonly property var _offered: ["norvik", "rdp", "vnc", "ssh", "telnet"].filter(k => _flagOf(k))

    function _flagOf(key) {
        switch (key) {
        case "norvik": return hasNorvik
        case "rdp": return hasRdp
        case "vnc": return hasVnc
        case "ssh": return hasSsh
        case "telnet": return hasTelnet
        }
        return false
    }

    function _protocolList() {
        return _offered.slice()
    }

    function setTarget(id, hostname, host, connId, rdp, vnc, ssh, telnet, preferred) {
        deviceId = id ? String(id) : ""
        deviceHostname = hostname ? String(hostname) : ""
        deviceHost = host ? String(host) : (hostname ? String(hostname) : "")
        hasNorvik = !!connId && String(connId) !== ""
        hasRdp = rdp === true
        hasVnc = vnc === true
        hasSsh = ssh === true
        hasTelnet = telnet === true
        preferredMethod = preferred ? String(preferred) : ""
        saveAsDefault = false
    }

    function _dispatch(key) {
        if (saveAsDefault && typeof deviceManager !== "undefined" && deviceManager)
            deviceManager.setPreferredMethod(deviceId, key)
        if (key === "norvik") {
            const id = deviceId
            close()
            if (typeof tesselApp !== "undefined" && tesselApp)
                tesselApp.createSession(id)
            return
        }
        if (key === "rdp" || key === "ssh" || key === "vnc" || key === "telnet") {
            const id = deviceId
            const host = deviceHost
            const hostname = deviceHostname
            close()
            credentialsRequested(id, host, hostname, key)
        }
    }

    function _clearDefault() {
        if (typeof deviceManager !== "undefined" && deviceManager)
            deviceManager.setPreferredMethod(deviceId, "")
        preferredMethod = ""
    }

    function _hint() {
        const n = _offered.length
        return n > 1 ? "1\u2013" + n + " / ESC" : "ESC"
    }

    function _tint(c, alpha) {
        return Qt.rgba(c.r, c.g, c.b, alpha)
    }

    modal: true
    width: 520
    padding: 0
    topPadding: 0
    bottomPadding: 0
    leftPadding: 0
    rightPadding: 0
    header: null
    footer: null
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    background: Rectangle {
        color: NRThemeManager.surface
        border.width: 1
        border.color: NRThemeManager.border
        radius: 12
    }

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.55)
    }

    onOpened: content.forceActiveFocus()

    contentItem: FocusScope {
        id: content
        objectName: "chooserContent"
        implicitHeight: column.implicitHeight
        focus: true

        // Digits pick here, on the content, never window-wide: a digit typed
        // into another dialog's field is not a pick.
        Keys.onPressed: event => {
            const digit = parseInt(event.text, 10)
            if (event.text.length !== 1 || isNaN(digit) || digit < 1 || digit > 5)
                return
            const keys = dlg._protocolList()
            if (digit > keys.length)
                return
            event.accepted = true
            dlg._dispatch(keys[digit - 1])
        }

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 0

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 56

                Column {
                    anchors.left: parent.left
                    anchors.leftMargin: 20
                    anchors.right: closeBtn.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text {
                        width: parent.width
                        text: qsTr("접속 방식 선택")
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
                        objectName: "chooserSubtitle"
                        width: parent.width
                        text: dlg.deviceHostname
                        textFormat: Text.PlainText
                        color: NRThemeManager.textMuted
                        font.family: NRThemeManager.monoFontFamily
                        font.pixelSize: 12
                        elide: Text.ElideRight
                    }
                }

                Rectangle {
                    id: closeBtn
                    objectName: "chooserClose"
                    width: 28
                    height: 28
                    radius: 6
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    y: 14
                    color: closeMouse.containsMouse ? NRThemeManager.surfaceHover : "transparent"
                    Behavior on color { ColorAnimation { duration: 120 } }
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("닫기")
                    Accessible.onPressAction: dlg.close()
                    Text {
                        anchors.centerIn: parent
                        text: "\u2715"
                        color: NRThemeManager.textMuted
                        font.pixelSize: 14
                        Accessible.ignored: true
                    }
                    MouseArea {
                        id: closeMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: dlg.close()
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.preferredHeight: 1
                color: NRThemeManager.border
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                Layout.topMargin: 12
                Layout.bottomMargin: 16
                spacing: 6

                Repeater {
                    model: dlg._offered
                    delegate: Rectangle {
                        id: row
                        required property string modelData
                        required property int index
                        readonly property string key: modelData
                        readonly property var opt: dlg._optionOf(modelData)
                        readonly property bool isPreferred: key === dlg.preferredMethod
                        objectName: "option_" + key
                        Layout.fillWidth: true
                        Layout.preferredHeight: 64
                        radius: 8
                        border.width: 1
                        color: rowMouse.containsMouse ? NRThemeManager.surfaceHover
                             : isPreferred ? dlg._tint(NRThemeManager.norvikRed, 0.06)
                             : NRThemeManager.surfaceElevated
                        border.color: rowMouse.containsMouse ? dlg._tint(opt.color, 0.5)
                                    : isPreferred ? dlg._tint(NRThemeManager.norvikRed, 0.4)
                                    : NRThemeManager.border
                        Accessible.role: Accessible.Button
                        Accessible.name: "Connect via " + key
                        Accessible.description: opt.title
                        Accessible.onPressAction: dlg._dispatch(key)

                        Rectangle {
                            id: digitChip
                            x: 14
                            anchors.verticalCenter: parent.verticalCenter
                            width: 20
                            height: 20
                            radius: 4
                            color: "transparent"
                            border.width: 1
                            border.color: NRThemeManager.border
                            Text {
                                anchors.centerIn: parent
                                text: String(row.index + 1)
                                color: NRThemeManager.textMuted
                                font.family: NRThemeManager.monoFontFamily
                                font.pixelSize: 12
                                Accessible.ignored: true
                            }
                        }
                        Rectangle {
                            id: iconBox
                            x: digitChip.x + digitChip.width + 12
                            anchors.verticalCenter: parent.verticalCenter
                            width: 38
                            height: 38
                            radius: 8
                            color: dlg._tint(row.opt.color, 0.12)
                            border.width: 1
                            border.color: dlg._tint(row.opt.color, 0.35)
                            Text {
                                anchors.centerIn: parent
                                text: row.opt.icon
                                color: row.opt.color
                                font.pixelSize: 17
                                Accessible.ignored: true
                            }
                        }
                        Text {
                            id: titleText
                            x: iconBox.x + iconBox.width + 12
                            y: 13
                            width: Math.min(implicitWidth, parent.width - 14 - x)
                            text: row.opt.title
                            textFormat: Text.PlainText
                            color: NRThemeManager.textPrimary
                            font.family: NRThemeManager.fontFamily
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                            Accessible.ignored: true
                        }
                        Text {
                            x: titleText.x
                            y: 34
                            width: parent.width - 14 - x
                            text: row.opt.desc
                            textFormat: Text.PlainText
                            color: NRThemeManager.textMuted
                            font.family: NRThemeManager.fontFamily
                            font.pixelSize: 12
                            elide: Text.ElideRight
                            Accessible.ignored: true
                        }
                        Rectangle {
                            objectName: "defaultBadge"
                            visible: row.isPreferred
                            x: iconBox.x + iconBox.width + 12 + titleText.implicitWidth + 6
                            y: 14
                            height: 15
                            width: badgeText.implicitWidth + 8
                            radius: 7
                            color: dlg._tint(NRThemeManager.norvikRed, 0.12)
                            border.width: 1
                            border.color: dlg._tint(NRThemeManager.norvikRed, 0.35)
                            Text {
                                id: badgeText
                                anchors.centerIn: parent
                                text: qsTr("기본")
                                textFormat: Text.PlainText
                                color: NRThemeManager.norvikRed
                                font.family: NRThemeManager.fontFamily
                                font.pixelSize: 12
                                font.weight: Font.Medium
                                Accessible.ignored: true
                            }
                        }
                        MouseArea {
                            id: rowMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: dlg._dispatch(row.key)
                        }
                    }
                }

                Text {
                    objectName: "noMethods"
                    Layout.fillWidth: true
                    visible: dlg._offered.length === 0
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr("이 장치에 사용 가능한 접속 방식이 없습니다.")
                    textFormat: Text.PlainText
                    color: NRThemeManager.textMuted
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 12
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            Rectangle {
                objectName: "footerDivider"
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                visible: dlg._offered.length > 0
                color: NRThemeManager.border
            }

            RowLayout {
                objectName: "chooserFooter"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 16
                Layout.topMargin: 10
                Layout.bottomMargin: 12
                spacing: 16
                visible: dlg._offered.length > 0

                NRToggleChip {
                    id: saveChip
                    objectName: "saveDefaultChip"
                    Layout.preferredWidth: implicitWidth
                    label: qsTr("기본 방식으로 저장")
                    onToggled: newChecked => dlg.saveAsDefault = newChecked
                }
                // The chip's own click assigns its state; this keeps it
                // following ours, setTarget's reset included.
                Binding {
                    target: saveChip
                    property: "checked"
                    value: dlg.saveAsDefault
                }

                Text {
                    id: clearLink
                    objectName: "clearDefaultLink"
                    visible: dlg.preferredMethod !== ""
                    text: qsTr("기본 해제")
                    textFormat: Text.PlainText
                    color: NRThemeManager.textMuted
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 12
                    font.underline: clearMouse.containsMouse
                    Accessible.role: Accessible.Link
                    Accessible.name: text
                    Accessible.onPressAction: dlg._clearDefault()
                    MouseArea {
                        id: clearMouse
                        anchors.fill: parent
                        anchors.margins: -4
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: dlg._clearDefault()
                    }
                    ToolTip.visible: clearMouse.containsMouse && !!clearMouse.Window.window
                    ToolTip.delay: 400
                    ToolTip.text: qsTr("저장된 기본 접속 방식을 지웁니다 — 다음번에 이 다이얼로그가 다시 뜹니다")
                }

                Item { Layout.fillWidth: true }

                Text {
                    objectName: "chooserHint"
                    text: dlg._hint()
                    textFormat: Text.PlainText
                    color: NRThemeManager.textMuted
                    font.family: NRThemeManager.monoFontFamily
                    font.pixelSize: 12
                    Accessible.ignored: true
                }
            }
        }
    }
}

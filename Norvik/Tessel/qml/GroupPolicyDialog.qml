import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A group's defaults for its devices: capture, approval and IP allow-list.
// It sends only what changed, as compact JSON; a save that changed nothing
// sends nothing.
Popup {
    id: dialog

    property string groupId: ""
    property string groupName: ""
    property int deviceCount: 0
    property string _tab: "capture"
    property string _error: ""
    property string openedApprovalMode: ""
    property string selectedApprovalMode: ""
    property var openedCapture: ({})
    property var openedIps: []

    signal requestSave(string groupId, string policyJson)

    readonly property var _theme: NRThemeManager
    readonly property var _modes: [
        { key: "", title: QT_TR_NOOP("No group default"),
          description: QT_TR_NOOP("The group's devices follow their own mode, or manual approval when they have none.") },
        { key: "prompt", title: QT_TR_NOOP("Prompt"),
          description: QT_TR_NOOP("Approval popup on the remote PC. Blocked without consent.") },
        { key: "auto", title: QT_TR_NOOP("Auto"),
          description: QT_TR_NOOP("Any technician in the tenant connects instantly. Not recommended.") },
        { key: "whitelist", title: QT_TR_NOOP("Whitelist"),
          description: QT_TR_NOOP("Only listed technicians skip approval; others prompt.") }
    ]

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 520
    height: 470
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    function openFor(id, name, devCount, approvalMode, ipList, capture) {
        groupId = id || ""
        groupName = name || ""
        deviceCount = devCount || 0
        _tab = "capture"
        _error = ""
        const c = (capture && typeof capture === "object") ? capture : {}
        fpsField.text = String(typeof c.fps === "number" ? c.fps : 30)
        qualityField.text = String(typeof c.quality === "number" ? c.quality : 85)
        codecBox.currentIndex = c.codec === "h264" ? 1 : 0
        scaleField.text = String(typeof c.resolutionScale === "number" ? c.resolutionScale : 1)
        openedCapture = _captureShown()
        // The server applies "password" as a prompt; the dialog offers no such mode.
        const stored = approvalMode || ""
        openedApprovalMode = stored === "password" ? "prompt" : stored
        selectedApprovalMode = openedApprovalMode
        ipArea.text = (ipList && ipList.length > 0) ? Array.from(ipList).join("\n") : ""
        openedIps = _ipsShown()
        open()
    }

    function _captureShown() {
        return {
            fps: parseInt(fpsField.text),
            quality: parseInt(qualityField.text),
            codec: codecBox.currentIndex === 1 ? "h264" : "jpeg",
            resolutionScale: parseFloat(scaleField.text)
        }
    }

    function _ipsShown() {
        return ipArea.text.split(/\r?\n/).map(function(line) { return line.trim() })
                          .filter(function(line) { return line !== "" })
    }

    function _fail(message) {
        _error = message
        _tab = "capture"
    }

    function _save() {
        const fps = parseInt(fpsField.text)
        const q = parseInt(qualityField.text)
        const sc = parseFloat(scaleField.text)
        if (isNaN(fps) || fps < 1 || fps > 120)
            return _fail(qsTr("FPS must be 1-120."))
        if (isNaN(q) || q < 10 || q > 100)
            return _fail(qsTr("Quality must be 10-100."))
        if (isNaN(sc) || sc < 0.1 || sc > 2)
            return _fail(qsTr("Resolution scale must be 0.1-2.0."))
        _error = ""
        const result = {}
        const capture = _captureShown()
        if (capture.fps !== openedCapture.fps || capture.quality !== openedCapture.quality
                || capture.codec !== openedCapture.codec || capture.resolutionScale !== openedCapture.resolutionScale)
            result.defaultCaptureSettings = capture
        const ips = _ipsShown()
        if (ips.join("\n") !== openedIps.join("\n"))
            result.ipWhitelist = ips
        if (selectedApprovalMode !== openedApprovalMode)
            result.defaultApprovalMode = selectedApprovalMode !== "" ? selectedApprovalMode : null
        if (Object.keys(result).length > 0)
            requestSave(groupId, JSON.stringify(result))
        close()
    }

    background: Rectangle {
        color: dialog._theme.surface
        border.width: 1
        border.color: dialog._theme.border
        radius: 10
    }

    contentItem: ColumnLayout {
        spacing: 0

        // Header.
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 8

            Column {
                Layout.fillWidth: true
                spacing: 2

                Text {
                    text: qsTr("Group Policy")
                    color: dialog._theme.textPrimary
                    font.family: dialog._theme.fontFamily
                    font.pixelSize: 15
                    font.bold: true
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    objectName: "policySubtitle"
                    width: parent.width
                    text: dialog.groupName + " · " + dialog.deviceCount + qsTr(" devices")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: dialog._theme.textMuted
                    font.family: dialog._theme.fontFamily
                    font.pixelSize: 12
                }
            }

            Text {
                objectName: "policyClose"
                Layout.alignment: Qt.AlignTop
                text: "\u2715"
                color: dialog._theme.textMuted
                font.pixelSize: 14

                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -6
                    cursorShape: Qt.PointingHandCursor
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Close")
                    Accessible.onPressAction: dialog.close()
                    onClicked: dialog.close()
                }
            }
        }

        // Tabs.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            spacing: 4

            Repeater {
                model: [
                    { key: "capture", label: QT_TR_NOOP("Capture") },
                    { key: "approval", label: QT_TR_NOOP("Approval") },
                    { key: "network", label: QT_TR_NOOP("Network") }
                ]
                delegate: Rectangle {
                    id: tab
                    required property var modelData
                    readonly property bool shown: dialog._tab === modelData.key

                    objectName: "policyTab_" + modelData.key
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 32
                    radius: 6
                    border.width: 1
                    border.color: shown ? dialog._theme.norvikRed : dialog._theme.border
                    color: shown ? dialog._theme.norvikRed : dialog._theme.pageBg

                    Text {
                        anchors.centerIn: parent
                        text: qsTr(tab.modelData.label)
                        color: tab.shown ? "#FFFFFF" : dialog._theme.textSecondary
                        font.family: dialog._theme.fontFamily
                        font.pixelSize: 12
                        font.weight: tab.shown ? Font.DemiBold : Font.Normal
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        Accessible.role: Accessible.PageTab
                        Accessible.name: qsTr(tab.modelData.label)
                        Accessible.onPressAction: dialog._tab = tab.modelData.key
                        onClicked: dialog._tab = tab.modelData.key
                    }
                }
            }
        }

        // Body: one page per tab; what was typed in the others stays.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 16

            ColumnLayout {
                objectName: "capturePage"
                anchors.fill: parent
                visible: dialog._tab === "capture"
                spacing: 10

                Text {
                    Layout.fillWidth: true
                    text: qsTr("Default capture settings for all devices in this group. A per-device override takes precedence.")
                    color: dialog._theme.textMuted
                    font.family: dialog._theme.fontFamily
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }

                GridLayout {
                    Layout.fillWidth: true
                    columns: 2
                    columnSpacing: 12
                    rowSpacing: 10

                    NRNumField {
                        id: fpsField
                        objectName: "groupFpsField"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        label: "FPS"
                    }
                    NRNumField {
                        id: qualityField
                        objectName: "groupQualityField"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        label: qsTr("Quality")
                    }
                    Column {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        spacing: 4

                        Text {
                            text: "Codec"
                            color: dialog._theme.textSecondary
                            font.family: dialog._theme.fontFamily
                            font.pixelSize: 12
                        }
                        ComboBox {
                            id: codecBox
                            objectName: "groupCodecBox"
                            width: parent.width
                            model: ["JPEG dirty-region", "H.264"]
                            Accessible.name: "Codec"
                        }
                    }
                    NRNumField {
                        id: scaleField
                        objectName: "groupScaleField"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        label: qsTr("Resolution scale")
                    }
                }

                Item { Layout.fillHeight: true }
            }

            // The four cards and the warning can outgrow the body: the page
            // scrolls rather than squeezing the cards.
            Flickable {
                objectName: "approvalPage"
                anchors.fill: parent
                visible: dialog._tab === "approval"
                clip: true
                contentWidth: width
                contentHeight: approvalColumn.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: approvalColumn.implicitHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

            ColumnLayout {
                id: approvalColumn
                width: parent.width
                spacing: 8

                Text {
                    Layout.fillWidth: true
                    text: qsTr("How incoming remote-control requests to this group's devices are handled by default.")
                    color: dialog._theme.textMuted
                    font.family: dialog._theme.fontFamily
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }

                Repeater {
                    objectName: "groupApprovalModes"
                    model: dialog._modes
                    delegate: Rectangle {
                        id: card
                        required property var modelData
                        readonly property string modeKey: modelData.key
                        readonly property bool chosen: dialog.selectedApprovalMode === modeKey

                        objectName: "approvalCard_" + (modeKey === "" ? "none" : modeKey)
                        Layout.fillWidth: true
                        Layout.preferredHeight: 52
                        Layout.minimumHeight: 52
                        radius: 6
                        border.width: 1
                        border.color: chosen ? dialog._theme.norvikRed : dialog._theme.border
                        color: chosen ? Qt.rgba(dialog._theme.norvikRed.r, dialog._theme.norvikRed.g,
                                                dialog._theme.norvikRed.b, 0.06)
                                      : dialog._theme.pageBg

                        RowLayout {
                            anchors.fill: parent
                            anchors.margins: 10
                            spacing: 10

                            Rectangle {
                                Layout.preferredWidth: 14
                                Layout.preferredHeight: 14
                                radius: 7
                                color: "transparent"
                                border.width: 2
                                border.color: card.chosen ? dialog._theme.norvikRed : dialog._theme.border

                                Rectangle {
                                    anchors.centerIn: parent
                                    width: 7
                                    height: 7
                                    radius: 3.5
                                    visible: card.chosen
                                    color: dialog._theme.norvikRed
                                }
                            }

                            Column {
                                Layout.fillWidth: true
                                spacing: 1

                                Text {
                                    width: parent.width
                                    text: qsTr(card.modelData.title)
                                    color: dialog._theme.textPrimary
                                    font.family: dialog._theme.fontFamily
                                    font.pixelSize: 13
                                    font.weight: Font.Medium
                                }
                                Text {
                                    width: parent.width
                                    text: qsTr(card.modelData.description)
                                    color: dialog._theme.textMuted
                                    font.family: dialog._theme.fontFamily
                                    font.pixelSize: 12
                                    wrapMode: Text.Wrap
                                }
                            }
                        }

                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            Accessible.role: Accessible.RadioButton
                            Accessible.name: qsTr(card.modelData.title)
                            Accessible.checked: card.chosen
                            Accessible.onPressAction: dialog.selectedApprovalMode = card.modeKey
                            onClicked: dialog.selectedApprovalMode = card.modeKey
                        }
                    }
                }

                Text {
                    objectName: "groupApprovalClears"
                    Layout.fillWidth: true
                    visible: dialog.selectedApprovalMode === "" && dialog.openedApprovalMode !== ""
                    text: qsTr("Saving clears the group's default: the devices that follow it fall to manual approval, which a technician can also approve from the console.")
                    color: dialog._theme.textSecondary
                    font.family: dialog._theme.fontFamily
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }

            }
            }

            ColumnLayout {
                objectName: "networkPage"
                anchors.fill: parent
                visible: dialog._tab === "network"
                spacing: 8

                Text {
                    Layout.fillWidth: true
                    text: qsTr("One IP/CIDR per line. Empty means no restriction. A per-device whitelist overrides this for that device.")
                    color: dialog._theme.textMuted
                    font.family: dialog._theme.fontFamily
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }

                ScrollView {
                    Layout.fillWidth: true
                    Layout.fillHeight: true

                    TextArea {
                        id: ipArea
                        objectName: "groupIpList"
                        placeholderText: "192.168.0.0/16\n10.0.0.0/8\n203.0.113.10"
                        placeholderTextColor: dialog._theme.textMuted
                        color: dialog._theme.textPrimary
                        font.family: dialog._theme.monoFontFamily
                        font.pixelSize: 12
                        Accessible.name: qsTr("Network")
                        background: Rectangle {
                            color: dialog._theme.pageBg
                            border.width: 1
                            border.color: ipArea.activeFocus ? dialog._theme.norvikRed : dialog._theme.border
                            radius: 6
                        }
                    }
                }
            }
        }

        Text {
            objectName: "policyError"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            visible: dialog._error !== ""
            text: dialog._error
            textFormat: Text.PlainText
            color: dialog._theme.safetyStop
            font.family: dialog._theme.fontFamily
            font.pixelSize: 12
            wrapMode: Text.Wrap
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 8

            Item { Layout.fillWidth: true }

            FooterButton {
                objectName: "policyCancel"
                label: qsTr("Cancel")
                onActivated: dialog.close()
            }
            FooterButton {
                objectName: "policySave"
                label: qsTr("Save")
                primary: true
                onActivated: dialog._save()
            }
        }
    }

    component FooterButton: Rectangle {
        id: button
        property string label: ""
        property bool primary: false
        signal activated()

        Layout.preferredHeight: 32
        Layout.preferredWidth: buttonText.implicitWidth + 22
        radius: 6
        color: primary ? dialog._theme.norvikRed : dialog._theme.surface
        border.width: primary ? 0 : 1
        border.color: dialog._theme.border

        Text {
            id: buttonText
            anchors.centerIn: parent
            text: button.label
            color: button.primary ? "#FFFFFF" : dialog._theme.textSecondary
            font.family: dialog._theme.fontFamily
            font.pixelSize: 12
            font.weight: button.primary ? Font.Medium : Font.Normal
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            Accessible.role: Accessible.Button
            Accessible.name: button.label
            Accessible.onPressAction: button.activated()
            onClicked: button.activated()
        }
    }

    component NRNumField: Column {
        id: numField
        property alias text: numInput.text
        property string label: ""

        spacing: 4

        Text {
            text: numField.label
            color: dialog._theme.textSecondary
            font.family: dialog._theme.fontFamily
            font.pixelSize: 12
        }
        TextField {
            id: numInput
            width: parent.width
            inputMethodHints: Qt.ImhFormattedNumbersOnly
            color: dialog._theme.textPrimary
            font.family: dialog._theme.monoFontFamily
            font.pixelSize: 13
            Accessible.name: numField.label
            background: Rectangle {
                color: dialog._theme.pageBg
                border.width: 1
                border.color: numInput.activeFocus ? dialog._theme.norvikRed : dialog._theme.border
                radius: 6
            }
        }
    }
}

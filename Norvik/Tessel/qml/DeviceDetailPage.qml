import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Norvik.Ui 1.0
import "NRTime.js" as NRTime

// One managed device: its facts, a session start and the edit dialog. Every
// fact is a binding to the shared detail object; the page keeps no copy.
Item {
    id: root

    property bool managementMode: false

    readonly property var _theme: NRThemeManager
    readonly property bool _online: deviceDetail.status === "ONLINE"

    function _load() {
        if (navController.deviceDetailId !== "")
            deviceDetail.load(navController.deviceDetailId)
    }

    function _startSession() {
        // The application object keeps the session key, waits for the
        // person at the PC where the device asks, and ignores a repeat.
        if (typeof tesselApp !== "undefined" && tesselApp && deviceDetail.deviceId !== "")
            tesselApp.createSession(deviceDetail.deviceId)
    }

    Component.onCompleted: _load()
    onVisibleChanged: if (visible) _load()

    Connections {
        target: navController
        // On leaving, the controller has switched page before it clears the id.
        function onDeviceDetailIdChanged() {
            if (navController.currentPage === 3)
                root._load()
        }
    }

    Rectangle {
        anchors.fill: parent
        color: root._theme.pageBg
    }

    // The device's remote management page, over the device view while chosen.
    ManagementCommandsPage {
        objectName: "managementPage"
        anchors.fill: parent
        visible: root.managementMode
        deviceId: deviceDetail.deviceId
        deviceHostname: deviceDetail.hostname
        onBackRequested: root.managementMode = false
    }

    ScrollView {
        id: contentView
        objectName: "detailContent"
        anchors.fill: parent
        visible: !deviceDetail.loading && deviceDetail.errorMessage === "" && !root.managementMode
        clip: true
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ColumnLayout {
            width: contentView.availableWidth
            spacing: 0

            // Breadcrumb.
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 24
                Layout.leftMargin: 32
                Layout.rightMargin: 32
                Layout.bottomMargin: 16
                spacing: 12

                Rectangle {
                    objectName: "backButton"
                    Layout.preferredHeight: 32
                    Layout.preferredWidth: backContent.implicitWidth + 16
                    radius: 6
                    color: backMouse.containsMouse ? root._theme.surfaceHover : "transparent"
                    Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }

                    Row {
                        id: backContent
                        anchors.centerIn: parent
                        spacing: 6
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "\u2190"
                            color: root._theme.textSecondary
                            font.pixelSize: 14
                        }
                        Text {
                            id: backLabel
                            anchors.verticalCenter: parent.verticalCenter
                            text: qsTr("Back to list")
                            color: root._theme.textSecondary
                            font.family: root._theme.fontFamily
                            font.pixelSize: 13
                        }
                    }

                    MouseArea {
                        id: backMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        Accessible.role: Accessible.Button
                        Accessible.name: backLabel.text
                        Accessible.onPressAction: navController.goBack()
                        onClicked: navController.goBack()
                    }
                }

                Text {
                    text: "/"
                    color: root._theme.textMuted
                    font.pixelSize: 13
                }

                Text {
                    objectName: "breadcrumbName"
                    Layout.fillWidth: true
                    text: deviceDetail.hostname !== "" ? deviceDetail.hostname : deviceDetail.displayName
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: root._theme.textPrimary
                    font.family: root._theme.fontFamily
                    font.pixelSize: 13
                    font.weight: Font.Medium
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 32
                Layout.rightMargin: 32
                spacing: 24

                // Information card.
                Rectangle {
                    id: infoCard
                    objectName: "infoCard"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredHeight: infoColumn.implicitHeight + 48
                    radius: 12
                    color: root._theme.surface
                    border.width: 1
                    border.color: root._theme.border
                    Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }

                    ColumnLayout {
                        id: infoColumn
                        anchors.fill: parent
                        anchors.margins: 24
                        spacing: 16

                        Text {
                            objectName: "infoTitle"
                            Layout.fillWidth: true
                            text: deviceDetail.displayName !== "" ? deviceDetail.displayName : deviceDetail.hostname
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: root._theme.textPrimary
                            font.family: root._theme.fontFamily
                            font.pixelSize: 22
                            font.bold: true
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }

                        Text {
                            objectName: "infoHostname"
                            Layout.fillWidth: true
                            visible: deviceDetail.displayName !== "" && deviceDetail.displayName !== deviceDetail.hostname
                            text: deviceDetail.hostname
                            textFormat: Text.PlainText
                            color: root._theme.textMuted
                            font.family: root._theme.fontFamily
                            font.pixelSize: 13
                        }

                        Text {
                            objectName: "infoDescription"
                            Layout.fillWidth: true
                            visible: deviceDetail.description !== ""
                            text: deviceDetail.description
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: root._theme.textSecondary
                            font.family: root._theme.fontFamily
                            font.pixelSize: 12
                        }

                        Rectangle {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 44
                            radius: 8
                            color: root._theme.pageBg
                            border.width: 1
                            border.color: root._theme.border

                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 12
                                anchors.rightMargin: 12
                                spacing: 8

                                Text {
                                    text: qsTr("Connection ID")
                                    color: root._theme.textMuted
                                    font.family: root._theme.fontFamily
                                    font.pixelSize: 12
                                }

                                Text {
                                    id: connectionIdText
                                    objectName: "connectionIdText"
                                    Layout.fillWidth: true
                                    text: {
                                        const id = deviceDetail.connectionId
                                        const plain = id.replace(/-/g, "")
                                        if (plain.length === 9)
                                            return plain.substring(0, 3) + "-" + plain.substring(3, 6) + "-"
                                                   + plain.substring(6, 9)
                                        return id !== "" ? id : "---"
                                    }
                                    textFormat: Text.PlainText
                                    color: root._theme.textPrimary
                                    font.family: root._theme.monoFontFamily
                                    font.pixelSize: 16
                                    font.bold: true
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text
                                }

                                Rectangle {
                                    id: copyButton
                                    objectName: "copyButton"
                                    Layout.preferredWidth: 28
                                    Layout.preferredHeight: 28
                                    radius: 6
                                    color: copyMouse.containsMouse ? root._theme.surfaceHover : "transparent"

                                    Text {
                                        anchors.centerIn: parent
                                        text: "\u2398"
                                        color: root._theme.textSecondary
                                        font.pixelSize: 14
                                    }

                                    MouseArea {
                                        id: copyMouse
                                        anchors.fill: parent
                                        hoverEnabled: true
                                        cursorShape: Qt.PointingHandCursor
                                        Accessible.role: Accessible.Button
                                        Accessible.name: qsTr("Copy")
                                        Accessible.onPressAction: root._copyConnectionId()
                                        onClicked: root._copyConnectionId()
                                    }

                                    // Hidden by the timer alone: a timeout of its own would
                                    // run from the first click, not the last.
                                    NRToolTip {
                                        id: copyTooltip
                                        objectName: "copyTooltip"
                                        text: qsTr("Copied")
                                        delay: 0
                                    }

                                    Timer {
                                        id: copyTooltipTimer
                                        interval: 1500
                                        onTriggered: copyTooltip.visible = false
                                    }
                                }
                            }
                        }

                        // Status badge.
                        Row {
                            spacing: 8

                            Rectangle {
                                objectName: "statusBadge"
                                readonly property color tone: deviceDetail.status === "ONLINE" ? root._theme.safetyRun
                                    : deviceDetail.status === "BUSY" ? root._theme.safetyWarning
                                    : root._theme.safetyStop
                                height: 26
                                width: statusContent.implicitWidth + 16
                                radius: 13
                                color: Qt.rgba(tone.r, tone.g, tone.b, 0.1)
                                border.width: 1
                                border.color: Qt.rgba(tone.r, tone.g, tone.b, 0.2)

                                Row {
                                    id: statusContent
                                    anchors.centerIn: parent
                                    spacing: 6
                                    Rectangle {
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: 8
                                        height: 8
                                        radius: 4
                                        color: parent.parent.tone
                                    }
                                    Text {
                                        objectName: "statusWord"
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: deviceDetail.status === "ONLINE" ? qsTr("Online")
                                            : deviceDetail.status === "BUSY" ? qsTr("Busy") : qsTr("Offline")
                                        color: parent.parent.tone
                                        font.family: root._theme.fontFamily
                                        font.pixelSize: 12
                                        font.weight: Font.Medium
                                        Accessible.role: Accessible.StaticText
                                        Accessible.name: text
                                    }
                                }
                            }
                        }

                        Rectangle {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 1
                            color: root._theme.border
                        }

                        GridLayout {
                            objectName: "factsGrid"
                            Layout.fillWidth: true
                            columns: 2
                            columnSpacing: 24
                            rowSpacing: 14

                            FactLabel { text: qsTr("OS") }
                            FactValue {
                                objectName: "factOs"
                                text: deviceDetail.osName + (deviceDetail.osVersion !== "" ? " " + deviceDetail.osVersion : "")
                            }
                            FactLabel { text: "CPU" }
                            FactValue {
                                objectName: "factCpu"
                                text: deviceDetail.cpuModel !== "" ? deviceDetail.cpuModel : "-"
                            }
                            FactLabel { text: "RAM" }
                            FactValue {
                                objectName: "factRam"
                                mono: true
                                text: deviceDetail.totalMemoryMb >= 1024
                                      ? (deviceDetail.totalMemoryMb / 1024).toFixed(1) + " GB"
                                      : deviceDetail.totalMemoryMb + " MB"
                            }
                            FactLabel { text: qsTr("IP Address") }
                            FactValue {
                                objectName: "factIp"
                                mono: true
                                text: deviceDetail.ipAddress !== "" ? deviceDetail.ipAddress : "-"
                            }
                            FactLabel { text: qsTr("Agent Version") }
                            FactValue {
                                objectName: "factAgent"
                                mono: true
                                text: deviceDetail.agentVersion !== "" ? deviceDetail.agentVersion : "-"
                            }
                            FactLabel { text: qsTr("Last Seen") }
                            FactValue {
                                objectName: "factLastSeen"
                                text: NRTime.operationalTime(deviceDetail.lastSeenAt)
                            }
                        }
                    }
                }

                // Actions card.
                Rectangle {
                    objectName: "actionsCard"
                    Layout.preferredWidth: 280
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredHeight: actionsColumn.implicitHeight + 48
                    radius: 12
                    color: root._theme.surface
                    border.width: 1
                    border.color: root._theme.border
                    Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }

                    ColumnLayout {
                        id: actionsColumn
                        anchors.fill: parent
                        anchors.margins: 24
                        spacing: 16

                        Text {
                            text: qsTr("Actions")
                            color: root._theme.textPrimary
                            font.family: root._theme.fontFamily
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                        }

                        Rectangle {
                            objectName: "startSessionButton"
                            Layout.fillWidth: true
                            Layout.preferredHeight: 44
                            radius: 8
                            color: !root._online ? root._theme.border
                                 : sessionBtnMouse.pressed ? Qt.darker(root._theme.norvikRed, 1.15)
                                 : sessionBtnMouse.containsMouse ? root._theme.norvikRedLight
                                 : root._theme.norvikRed
                            Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }

                            Row {
                                anchors.centerIn: parent
                                spacing: 8
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "\u25B6"
                                    color: root._online ? "#FFFFFF" : root._theme.textMuted
                                    font.pixelSize: 14
                                }
                                Text {
                                    id: sessionLabel
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: qsTr("Start Session")
                                    color: root._online ? "#FFFFFF" : root._theme.textMuted
                                    font.family: root._theme.fontFamily
                                    font.pixelSize: 15
                                    font.weight: Font.Medium
                                }
                            }

                            MouseArea {
                                id: sessionBtnMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                enabled: root._online
                                cursorShape: root._online ? Qt.PointingHandCursor : Qt.ForbiddenCursor
                                Accessible.role: Accessible.Button
                                Accessible.name: sessionLabel.text
                                Accessible.onPressAction: if (root._online) root._startSession()
                                onClicked: root._startSession()
                            }
                        }

                        Text {
                            objectName: "offlineNote"
                            Layout.fillWidth: true
                            visible: !root._online
                            text: qsTr("Device is offline. Connect when the agent comes online.")
                            wrapMode: Text.Wrap
                            color: root._theme.textMuted
                            font.family: root._theme.fontFamily
                            font.pixelSize: 12
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }

                        Rectangle {
                            objectName: "editButton"
                            Layout.fillWidth: true
                            Layout.preferredHeight: 40
                            radius: 8
                            color: editBtnMa.containsMouse ? root._theme.surfaceHover : root._theme.surface
                            border.width: 1
                            border.color: root._theme.border

                            Row {
                                anchors.centerIn: parent
                                spacing: 8
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "\u270E"
                                    color: root._theme.textPrimary
                                    font.pixelSize: 13
                                }
                                Text {
                                    id: editLabel
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: qsTr("장치 편집")
                                    color: root._theme.textPrimary
                                    font.family: root._theme.fontFamily
                                    font.pixelSize: 13
                                    font.weight: Font.Medium
                                }
                            }

                            MouseArea {
                                id: editBtnMa
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                Accessible.role: Accessible.Button
                                Accessible.name: editLabel.text
                                Accessible.onPressAction: deviceEditDialog.open()
                                onClicked: deviceEditDialog.open()
                            }
                        }

                        Rectangle {
                            objectName: "remoteManagementButton"
                            Layout.fillWidth: true
                            Layout.preferredHeight: 40
                            radius: 8
                            color: manageBtnMa.containsMouse ? root._theme.surfaceHover : root._theme.surface
                            border.width: 1
                            border.color: root._theme.border

                            Row {
                                anchors.centerIn: parent
                                spacing: 8
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "\u2699"
                                    color: root._theme.textPrimary
                                    font.pixelSize: 14
                                }
                                Text {
                                    id: manageLabel
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: qsTr("Remote Management")
                                    color: root._theme.textPrimary
                                    font.family: root._theme.fontFamily
                                    font.pixelSize: 13
                                    font.weight: Font.Medium
                                }
                            }

                            MouseArea {
                                id: manageBtnMa
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                Accessible.role: Accessible.Button
                                Accessible.name: manageLabel.text
                                Accessible.onPressAction: root.managementMode = true
                                onClicked: root.managementMode = true
                            }
                        }

                        Rectangle {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 1
                            color: root._theme.border
                        }

                        Text {
                            objectName: "approvalModeLabel"
                            visible: deviceDetail.approvalModeText !== ""
                            text: qsTr("Approval Mode")
                            color: root._theme.textMuted
                            font.family: root._theme.fontFamily
                            font.pixelSize: 12
                        }

                        Row {
                            objectName: "approvalModeRow"
                            visible: deviceDetail.approvalModeText !== ""
                            spacing: 6

                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 8
                                height: 8
                                radius: 4
                                color: root._theme.safetyInfo
                            }
                            Text {
                                objectName: "approvalModeText"
                                text: deviceDetail.approvalModeText
                                textFormat: Text.PlainText
                                color: root._theme.textSecondary
                                font.family: root._theme.fontFamily
                                font.pixelSize: 13
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                            Text {
                                objectName: "approvalModeSource"
                                visible: deviceDetail.approvalModeSourceText !== ""
                                text: "\u00B7 " + deviceDetail.approvalModeSourceText
                                textFormat: Text.PlainText
                                color: root._theme.textMuted
                                font.family: root._theme.fontFamily
                                font.pixelSize: 13
                            }
                        }

                        Rectangle {
                            objectName: "refreshDeviceButton"
                            Layout.fillWidth: true
                            Layout.preferredHeight: 36
                            radius: 6
                            color: refreshDeviceMouse.containsMouse ? root._theme.surfaceHover : "transparent"
                            Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
                            border.width: 1
                            border.color: root._theme.border

                            Row {
                                anchors.centerIn: parent
                                spacing: 6
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "\u21BB"
                                    color: root._theme.textSecondary
                                    font.pixelSize: 14
                                }
                                Text {
                                    id: refreshLabel
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: qsTr("Refresh")
                                    color: root._theme.textSecondary
                                    font.family: root._theme.fontFamily
                                    font.pixelSize: 13
                                }
                            }

                            MouseArea {
                                id: refreshDeviceMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                Accessible.role: Accessible.Button
                                Accessible.name: refreshLabel.text
                                Accessible.onPressAction: deviceDetail.refresh()
                                onClicked: deviceDetail.refresh()
                            }
                        }
                    }
                }
            }

            // Session history: nothing is fetched for it yet.
            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 24
                Layout.leftMargin: 32
                Layout.rightMargin: 32
                Layout.preferredHeight: 1
                color: root._theme.border
            }

            Text {
                Layout.topMargin: 20
                Layout.leftMargin: 32
                text: qsTr("Session History")
                color: root._theme.textPrimary
                font.family: root._theme.fontFamily
                font.pixelSize: 16
                font.weight: Font.DemiBold
            }

            Item {
                Layout.fillWidth: true
                Layout.leftMargin: 32
                Layout.rightMargin: 32
                Layout.topMargin: 12
                Layout.preferredHeight: 100

                Column {
                    anchors.centerIn: parent
                    spacing: 8
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "\u25B6"
                        color: root._theme.textMuted
                        font.pixelSize: 24
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: qsTr("No session history")
                        color: root._theme.textMuted
                        font.family: root._theme.fontFamily
                        font.pixelSize: 13
                    }
                }
            }

            Item {
                Layout.preferredHeight: 32
            }
        }
    }

    // Error state.
    Column {
        objectName: "errorState"
        z: 5
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 560)
        spacing: 12
        visible: !deviceDetail.loading && deviceDetail.errorMessage !== ""

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "\u26A0"
            color: root._theme.safetyStop
            font.pixelSize: 36
        }

        Text {
            objectName: "errorText"
            width: parent.width
            text: deviceDetail.errorMessage
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            color: root._theme.safetyStop
            font.family: root._theme.fontFamily
            font.pixelSize: 14
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Rectangle {
            objectName: "retryButton"
            anchors.horizontalCenter: parent.horizontalCenter
            height: 32
            width: retryLabel.implicitWidth + 24
            radius: 6
            color: retryMouse.containsMouse ? root._theme.surfaceHover : root._theme.surface
            border.width: 1
            border.color: root._theme.border

            Text {
                id: retryLabel
                anchors.centerIn: parent
                text: qsTr("Retry")
                color: root._theme.textPrimary
                font.family: root._theme.fontFamily
                font.pixelSize: 13
            }

            MouseArea {
                id: retryMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                Accessible.role: Accessible.Button
                Accessible.name: retryLabel.text
                Accessible.onPressAction: deviceDetail.refresh()
                onClicked: deviceDetail.refresh()
            }
        }
    }

    // Loading overlay.
    Column {
        objectName: "loadingOverlay"
        z: 10
        anchors.centerIn: parent
        spacing: 12
        visible: deviceDetail.loading

        NRLoadingSpinner {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 32
            color: root._theme.norvikRed
        }

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Loading...")
            color: root._theme.textMuted
            font.family: root._theme.fontFamily
            font.pixelSize: 14
        }
    }

    DeviceEditDialog {
        id: deviceEditDialog
        objectName: "deviceEditDialog"
    }

    TextEdit {
        id: clipboardHelper
        visible: false
    }

    // The stored ID goes to the clipboard, not the grouped form on screen.
    function _copyConnectionId() {
        clipboardHelper.text = deviceDetail.connectionId
        clipboardHelper.selectAll()
        clipboardHelper.copy()
        copyTooltip.visible = true
        copyTooltipTimer.restart()
    }

    component FactLabel: Text {
        color: root._theme.textMuted
        font.family: root._theme.fontFamily
        font.pixelSize: 12
    }

    component FactValue: Text {
        property bool mono: false
        Layout.fillWidth: true
        textFormat: Text.PlainText
        elide: mono ? Text.ElideNone : Text.ElideRight
        color: root._theme.textPrimary
        font.family: mono ? root._theme.monoFontFamily : root._theme.fontFamily
        font.pixelSize: 13
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Norvik.Ui 1.0

// The remote management page of one device: a command with its output, power
// actions after a confirmation, processes and services. Every request and
// result goes through the shared device manager; the page keeps view state
// only, and applies only the results of requests made for its own device.
Item {
    id: root

    property string deviceId: ""
    property string deviceHostname: ""
    signal backRequested()

    property string _pendingPowerAction: ""
    property string _pendingPowerLabel: ""
    // The device of this page's command request while it is out: a second
    // run waits for its answer.
    property string _execDevice: ""

    readonly property var _theme: NRThemeManager
    readonly property var _manager: typeof deviceManager !== "undefined" ? deviceManager : null
    readonly property bool _busy: _manager !== null && _manager.busy
    readonly property string _deviceName: deviceHostname !== "" ? deviceHostname : deviceId

    function _tint(c, a) {
        return Qt.rgba(c.r, c.g, c.b, a)
    }

    function _selectTab(key) {
        tabStack.currentTab = key
        if (root.deviceId === "" || root._manager === null)
            return
        if (key === "processes")
            root._manager.loadProcesses(root.deviceId)
        else if (key === "services")
            root._manager.loadServices(root.deviceId)
    }

    function _run() {
        const command = cmdInput.text.trim()
        if (command === "" || root.deviceId === "" || root._manager === null || root._execDevice !== "")
            return
        root._execDevice = root.deviceId
        root._manager.execCommand(root.deviceId, command)
        // A manager that sent nothing (no server) leaves nothing to wait for.
        if (!root._manager.busy)
            root._execDevice = ""
    }

    function _powerLabel(action) {
        return action === "restart" ? qsTr("Restart") : action === "shutdown" ? qsTr("Shutdown") : qsTr("Sleep")
    }

    function _askPower(action) {
        if (root.deviceId === "")
            return
        root._pendingPowerAction = action
        root._pendingPowerLabel = root._powerLabel(action)
        powerConfirmDialog.open()
    }

    onDeviceIdChanged: {
        execOutput.stdoutText = ""
        execOutput.stderrText = ""
        execOutput.exitCode = -1
        processModel.clear()
        serviceModel.clear()
    }

    // Records as the server sent them; their keys become the rows' roles, and
    // a key one record lacks reads as undefined in its row.
    ListModel {
        id: processModel
        dynamicRoles: true
    }
    ListModel {
        id: serviceModel
        dynamicRoles: true
    }

    Connections {
        objectName: "managerResults"
        target: root._manager
        ignoreUnknownSignals: true

        function onExecCompleted(stdoutText, stderrText, exitCode, deviceId) {
            if (deviceId === root._execDevice)
                root._execDevice = ""
            if (deviceId !== root.deviceId)
                return
            execOutput.stdoutText = stdoutText
            execOutput.stderrText = stderrText
            execOutput.exitCode = exitCode
        }
        function onPowerCompleted(action, ok, deviceId) {
            if (deviceId !== root.deviceId)
                return
            if (ok)
                statusToast.showMessage(qsTr("Power action sent: %1").arg(action))
            else
                statusToast.showMessage(qsTr("Power action failed: %1").arg(action), true)
        }
        function onProcessesLoaded(processes, deviceId) {
            if (deviceId !== root.deviceId)
                return
            processModel.clear()
            for (let i = 0; i < processes.length; ++i)
                processModel.append(processes[i])
        }
        function onProcessKilled(pid, ok, deviceId) {
            if (deviceId !== root.deviceId)
                return
            if (ok)
                statusToast.showMessage(qsTr("Process %1 killed").arg(pid))
            else
                statusToast.showMessage(qsTr("Kill failed"), true)
            if (ok && root.deviceId !== "")
                root._manager.loadProcesses(root.deviceId)
        }
        function onServicesLoaded(services, deviceId) {
            if (deviceId !== root.deviceId)
                return
            serviceModel.clear()
            for (let i = 0; i < services.length; ++i)
                serviceModel.append(services[i])
        }
        function onServiceActionCompleted(name, action, ok, deviceId) {
            if (deviceId !== root.deviceId)
                return
            if (ok)
                statusToast.showMessage(qsTr("Service %1 %2'd").arg(name).arg(action))
            else
                statusToast.showMessage(qsTr("Service action failed"), true)
            if (ok && root.deviceId !== "")
                root._manager.loadServices(root.deviceId)
        }
    }

    Rectangle {
        anchors.fill: parent
        color: root._theme.pageBg
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        // Header.
        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            Rectangle {
                objectName: "backButton"
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                radius: 6
                color: backMa.containsMouse ? root._theme.surfaceElevated : "transparent"
                border.width: 1
                border.color: root._theme.border

                Text {
                    anchors.centerIn: parent
                    text: "\u2190"
                    color: root._theme.textMuted
                    font.pixelSize: 16
                }
                MouseArea {
                    id: backMa
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Back")
                    Accessible.onPressAction: root.backRequested()
                    onClicked: root.backRequested()
                }
            }

            Column {
                Layout.fillWidth: true
                spacing: 2

                Text {
                    objectName: "deviceName"
                    width: parent.width
                    text: root._deviceName
                    color: root._theme.textPrimary
                    font.family: root._theme.monoFontFamily
                    font.pixelSize: 20
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                }
                Text {
                    text: qsTr("Remote Management")
                    color: root._theme.textMuted
                    font.family: root._theme.fontFamily
                    font.pixelSize: 13
                }
            }
        }

        // Tab bar.
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            radius: 8
            color: root._theme.surface
            border.width: 1
            border.color: root._theme.border

            RowLayout {
                anchors.fill: parent
                anchors.margins: 4
                spacing: 4

                Repeater {
                    model: ["exec", "power", "processes", "services"]

                    Rectangle {
                        id: tab
                        required property string modelData
                        readonly property bool current: tabStack.currentTab === modelData
                        objectName: "tab_" + modelData
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.preferredWidth: 1
                        radius: 6
                        color: current ? root._theme.surfaceElevated
                                       : (tabMa.containsMouse ? Qt.rgba(1, 1, 1, 0.04) : "transparent")

                        Text {
                            id: tabLabel
                            anchors.centerIn: parent
                            text: tab.modelData === "exec" ? qsTr("Execute")
                                : tab.modelData === "power" ? qsTr("Power")
                                : tab.modelData === "processes" ? qsTr("Processes") : qsTr("Services")
                            color: tab.current ? root._theme.textPrimary : root._theme.textMuted
                            font.family: root._theme.fontFamily
                            font.pixelSize: 13
                            font.weight: tab.current ? Font.DemiBold : Font.Normal
                        }
                        MouseArea {
                            id: tabMa
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            Accessible.role: Accessible.PageTab
                            Accessible.name: tabLabel.text
                            Accessible.selected: tab.current
                            Accessible.onPressAction: root._selectTab(tab.modelData)
                            onClicked: root._selectTab(tab.modelData)
                        }
                    }
                }
            }
        }

        // Tab host.
        Rectangle {
            id: tabStack
            objectName: "tabStack"
            property string currentTab: "exec"
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 8
            color: root._theme.surface
            border.width: 1
            border.color: root._theme.border
            clip: true

            // Command tab.
            ColumnLayout {
                objectName: "execTab"
                anchors.fill: parent
                anchors.margins: 16
                spacing: 12
                visible: tabStack.currentTab === "exec"

                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 40
                    radius: 6
                    color: root._tint(root._theme.safetyWarning, 0.08)
                    border.width: 1
                    border.color: root._tint(root._theme.safetyWarning, 0.25)

                    Text {
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        text: qsTr("Commands execute with admin privileges. Type carefully.")
                        color: root._theme.safetyWarning
                        font.family: root._theme.fontFamily
                        font.pixelSize: 12
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }
                }

                Text {
                    text: qsTr("Command")
                    color: root._theme.textSecondary
                    font.family: root._theme.fontFamily
                    font.pixelSize: 13
                }

                ScrollView {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 100

                    TextArea {
                        id: cmdInput
                        objectName: "cmdInput"
                        placeholderText: qsTr("Enter command (Ctrl+Enter to run)")
                        placeholderTextColor: root._theme.textMuted
                        color: root._theme.textPrimary
                        font.family: root._theme.monoFontFamily
                        font.pixelSize: 13
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        selectByMouse: true
                        Accessible.name: qsTr("Command")
                        background: Rectangle {
                            color: root._theme.pageBg
                            radius: 6
                            border.width: 1
                            border.color: cmdInput.activeFocus ? root._theme.norvikRed : root._theme.border
                        }
                        // Ctrl with the main Return runs; the keypad's Enter
                        // and a plain Return stay line breaks.
                        Keys.onPressed: (event) => {
                            if (event.key === Qt.Key_Return && (event.modifiers & Qt.ControlModifier)) {
                                root._run()
                                event.accepted = true
                            }
                        }
                    }
                }

                RowLayout {
                    Layout.fillWidth: true

                    Rectangle {
                        id: runBtn
                        objectName: "runBtn"
                        readonly property bool _hasText: cmdInput.text.length > 0
                        readonly property bool _ready: cmdInput.text.trim().length > 0 && !root._busy
                        Layout.preferredWidth: 100
                        Layout.preferredHeight: 36
                        radius: 6
                        color: runMa.containsMouse && _hasText ? Qt.lighter(root._theme.norvikRed, 1.1)
                                                               : root._theme.norvikRed
                        opacity: _hasText && !root._busy ? 1.0 : 0.4

                        Text {
                            id: runLabel
                            objectName: "runLabel"
                            anchors.centerIn: parent
                            text: root._busy ? qsTr("Running...") : qsTr("Execute")
                            color: "#FFFFFF"
                            font.family: root._theme.fontFamily
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                        }
                        MouseArea {
                            id: runMa
                            anchors.fill: parent
                            hoverEnabled: true
                            enabled: runBtn._ready
                            cursorShape: Qt.PointingHandCursor
                            Accessible.role: Accessible.Button
                            Accessible.name: runLabel.text
                            Accessible.onPressAction: root._run()
                            onClicked: root._run()
                        }
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                }

                Rectangle {
                    id: execOutput
                    objectName: "execOutput"
                    property string stdoutText: ""
                    property string stderrText: ""
                    property int exitCode: -1
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    visible: stdoutText !== "" || stderrText !== "" || exitCode >= 0
                    radius: 6
                    color: root._theme.pageBg
                    border.width: 1
                    border.color: root._theme.border

                    ColumnLayout {
                        anchors.fill: parent
                        anchors.margins: 10
                        spacing: 6

                        Text {
                            objectName: "exitCodeLabel"
                            text: qsTr("Exit code: %1").arg(execOutput.exitCode)
                            color: execOutput.exitCode === 0 ? root._theme.safetyRun : root._theme.safetyStop
                            font.family: root._theme.monoFontFamily
                            font.pixelSize: 12
                        }
                        ScrollView {
                            Layout.fillWidth: true
                            Layout.fillHeight: true

                            TextArea {
                                objectName: "outputText"
                                readOnly: true
                                selectByMouse: true
                                background: null
                                textFormat: TextEdit.PlainText
                                wrapMode: TextEdit.WrapAnywhere
                                color: root._theme.textPrimary
                                font.family: root._theme.monoFontFamily
                                font.pixelSize: 12
                                text: execOutput.stdoutText
                                      + (execOutput.stderrText !== ""
                                         ? "\n--- STDERR ---\n" + execOutput.stderrText : "")
                                Accessible.name: qsTr("Exit code: %1").arg(execOutput.exitCode)
                            }
                        }
                    }
                }
            }

            ManagementPowerTab {
                objectName: "powerTab"
                page: root
                anchors.fill: parent
                anchors.margins: 16
                visible: tabStack.currentTab === "power"
            }

            ManagementProcessTab {
                objectName: "processTab"
                page: root
                model: processModel
                anchors.fill: parent
                anchors.margins: 16
                visible: tabStack.currentTab === "processes"
            }

            ManagementServiceTab {
                objectName: "serviceTab"
                page: root
                model: serviceModel
                anchors.fill: parent
                anchors.margins: 16
                visible: tabStack.currentTab === "services"
            }
        }

        Text {
            objectName: "errorRow"
            Layout.fillWidth: true
            visible: text !== ""
            text: root._manager !== null ? root._manager.errorMessage : ""
            color: root._theme.safetyStop
            font.family: root._theme.fontFamily
            font.pixelSize: 12
            elide: Text.ElideRight
            textFormat: Text.PlainText
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }

    Rectangle {
        id: statusToast
        objectName: "statusToast"
        property bool isError: false
        property string text: ""

        function showMessage(msg, err) {
            isError = err === true
            text = msg
            opacity = 1
            toastTimer.restart()
        }

        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 24
        anchors.bottomMargin: 24
        z: 10
        width: toastLabel.implicitWidth + 32
        height: 40
        radius: 8
        color: isError ? root._theme.safetyStop : root._theme.surfaceElevated
        border.width: 1
        border.color: root._theme.border
        opacity: 0
        visible: opacity > 0

        Behavior on opacity {
            NumberAnimation { duration: 200 }
        }

        Text {
            id: toastLabel
            anchors.centerIn: parent
            text: statusToast.text
            color: statusToast.isError ? "#FFFFFF" : root._theme.textPrimary
            font.family: root._theme.fontFamily
            font.pixelSize: 12
            textFormat: Text.PlainText
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        Timer {
            id: toastTimer
            interval: 3000
            onTriggered: statusToast.opacity = 0
        }
    }

    NRConfirmDialog {
        id: powerConfirmDialog
        objectName: "powerConfirmDialog"
        title: root._pendingPowerLabel
        // Filled by number: the Korean text names the device first.
        message: qsTr("%1 %2? Whoever is using it is disconnected.").arg(root._pendingPowerLabel).arg(root._deviceName)
        confirmText: root._pendingPowerLabel
        cancelText: qsTr("Cancel")
        danger: true
        onConfirmed: {
            if (root.deviceId !== "" && root._pendingPowerAction !== "" && root._manager !== null)
                root._manager.powerAction(root.deviceId, root._pendingPowerAction)
            root._pendingPowerAction = ""
        }
        onCancelled: root._pendingPowerAction = ""
    }
}

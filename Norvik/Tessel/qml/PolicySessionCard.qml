import QtQuick
import QtQuick.Layouts

// The receiver policy's Session Behavior card.
SettingsCard {
    title: qsTr("Session Behavior")
    ruleGap: 12

    GridLayout {
        width: parent.width
        columns: 2
        rowSpacing: 8
        columnSpacing: 16
        Repeater {
            model: [
                { key: "blackScreenOnConnect", label: qsTr("Privacy Mode (black screen on connect)"), fallback: false },
                { key: "showNotification", label: qsTr("Show connection notification"), fallback: true },
                { key: "showWatermark", label: qsTr("Show \"Remote Control Active\" watermark"), fallback: false },
                { key: "lockOnDisconnect", label: qsTr("Lock screen on disconnect"), fallback: false },
                { key: "allowCtrlAltDel", label: qsTr("Allow remote Ctrl+Alt+Del"), fallback: true },
                { key: "localInputPriority", label: qsTr("Local input takes priority"), fallback: false }
            ]
            PolicySwitch {
                required property var modelData
                objectName: modelData.key
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                key: modelData.key
                fallback: modelData.fallback
                text: modelData.label
            }
        }
    }
    Item { width: 1; height: 12 }
    PolicySpinRow {
        objectName: "inactivityTimeout"
        text: qsTr("Inactivity timeout (min, 0=off)")
        key: "inactivityTimeoutMinutes"
        from: 0
        to: 120
    }
    Item { width: 1; height: 8 }
    PolicySpinRow {
        objectName: "maxDuration"
        text: qsTr("Max session duration (min, 0=unlimited)")
        key: "maxDurationMinutes"
        from: 0
        to: 480
    }
}

import QtQuick
import QtQuick.Layouts

// The receiver policy's Logging & Audit card. Level and categories reach the
// logger at once; the retention prunes old logs only when saved.
SettingsCard {
    title: qsTr("Logging & Audit")
    ruleGap: 12

    GridLayout {
        width: parent.width
        columns: 2
        rowSpacing: 8
        columnSpacing: 16
        Repeater {
            model: [
                { key: "logConnections", label: qsTr("Log connection events"), fallback: true, muted: false },
                { key: "logFileTransfers", label: qsTr("Log file transfers"), fallback: true, muted: false },
                { key: "debugEnabled", label: qsTr("Debug logging (verbose)"), fallback: false, muted: true }
            ]
            PolicySwitch {
                required property var modelData
                objectName: modelData.key
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                key: modelData.key
                fallback: modelData.fallback
                text: modelData.label
                labelColor: modelData.muted ? NRThemeManager.textMuted : NRThemeManager.textPrimary
            }
        }
    }
    Item { width: 1; height: 12 }
    PolicySpinRow {
        objectName: "logRetention"
        text: qsTr("Log retention (days)")
        key: "logRetentionDays"
        fallback: 90
        from: 7
        to: 365
        stepSize: 30
    }
}

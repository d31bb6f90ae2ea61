import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The receiver policy's Permissions card: three presets and a switch for
// each of the nine things a technician may do on this PC.
SettingsCard {
    id: section

    readonly property var _policy: typeof securitySettings !== "undefined" ? securitySettings : null

    title: qsTr("Permissions")
    ruleGap: 12

    Row {
        spacing: 8
        ScreenText {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Quick Preset:")
            color: NRThemeManager.textSecondary
        }
        Repeater {
            model: [
                { label: qsTr("View Only"), preset: "viewOnly" },
                { label: qsTr("Basic Support"), preset: "basicSupport" },
                { label: qsTr("Full Access"), preset: "fullAccess" }
            ]
            PolicyButton {
                required property var modelData
                objectName: "preset_" + modelData.preset
                height: 28
                text: modelData.label
                outline: NRThemeManager.border
                labelSize: 12
                onClicked: if (section._policy) section._policy.applyPermissionPreset(modelData.preset)
            }
        }
    }
    Item { width: 1; height: 12 }
    GridLayout {
        width: parent.width
        columns: 2
        rowSpacing: 8
        columnSpacing: 16
        Repeater {
            model: [
                { key: "allowInput", label: qsTr("Keyboard / Mouse Input"), fallback: true },
                { key: "allowFileTransfer", label: qsTr("File Transfer"), fallback: true },
                { key: "allowClipboard", label: qsTr("Clipboard Sync"), fallback: true },
                { key: "allowRecording", label: qsTr("Session Recording"), fallback: true },
                { key: "allowAudio", label: qsTr("Audio Streaming"), fallback: true },
                { key: "allowReboot", label: qsTr("Remote Reboot"), fallback: false },
                { key: "allowPrinter", label: qsTr("Printer Redirection"), fallback: false },
                { key: "allowUsb", label: qsTr("USB Redirection"), fallback: false },
                { key: "allowExec", label: qsTr("Remote Command Execution"), fallback: false }
            ]
            PolicySwitch {
                required property var modelData
                objectName: modelData.key
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                key: modelData.key
                fallback: modelData.fallback
                text: modelData.label
                labelColor: modelData.key === "allowExec" ? NRThemeManager.safetyStop : NRThemeManager.textPrimary
                labelWeight: modelData.key === "allowExec" ? Font.Medium : Font.Normal
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts

// Reset to Defaults (after a confirmation) and Save All Settings, with a line
// that says where the policy went, until the next edit.
Column {
    id: row

    readonly property var _policy: typeof securitySettings !== "undefined" ? securitySettings : null
    property string saveNote: ""
    property bool saveFailed: false
    property string passwordNote: ""
    property bool _resetConfirmVisible: false
    readonly property alias resetConfirmDialog: resetConfirm

    width: parent ? parent.width : 0
    spacing: 8

    Connections {
        target: row._policy
        function onSaveFinished(outcome, passwordStored) {
            row.saveFailed = outcome === 2
            row.saveNote = outcome === 0 ? qsTranslate("SettingsPage", "Saved for this PC.")
                         : outcome === 1 ? qsTranslate("SettingsPage", "Saved for this user only: the receiver service does not see these settings. Save as root for the whole PC.")
                         : qsTranslate("SettingsPage", "Could not save the settings.")
            row.passwordNote = outcome !== 2 && !passwordStored
                    ? qsTranslate("SettingsPage", "The unattended password could not be stored protected; the previous one is kept.")
                    : ""
        }
        // Any edit makes the last outcome stale.
        function onAccessControlChanged() { row._clearNotes() }
        function onPermissionsChanged() { row._clearNotes() }
        function onSessionBehaviorChanged() { row._clearNotes() }
        function onNetworkChanged() { row._clearNotes() }
        function onLoggingChanged() { row._clearNotes() }
    }

    function _clearNotes() {
        saveNote = ""
        passwordNote = ""
        saveFailed = false
    }

    RowLayout {
        width: parent.width
        spacing: 12
        Item { Layout.fillWidth: true; height: 1 }
        PolicyButton {
            objectName: "resetDefaultsButton"
            Layout.preferredHeight: 36
            text: qsTr("Reset to Defaults")
            outline: NRThemeManager.border
            labelColor: NRThemeManager.textSecondary
            onClicked: if (row._policy) row._resetConfirmVisible = true
        }
        PolicyButton {
            objectName: "saveAllButton"
            Layout.preferredHeight: 36
            text: qsTr("Save All Settings")
            fill: NRThemeManager.norvikRed
            hoverFill: NRThemeManager.norvikRedLight
            pressedFill: Qt.darker(NRThemeManager.norvikRed, 1.15)
            labelColor: "#FFFFFF"
            labelWeight: Font.Medium
            onClicked: if (row._policy) row._policy.saveAll()
        }
    }
    ScreenText {
        objectName: "saveNote"
        width: parent.width
        visible: text !== ""
        horizontalAlignment: Text.AlignRight
        wrapMode: Text.WordWrap
        text: row.saveNote
        font.pixelSize: 12
        color: row.saveFailed ? NRThemeManager.safetyStop : NRThemeManager.safetyRun
    }
    ScreenText {
        objectName: "passwordNote"
        width: parent.width
        visible: text !== ""
        horizontalAlignment: Text.AlignRight
        wrapMode: Text.WordWrap
        text: row.passwordNote
        font.pixelSize: 12
        color: NRThemeManager.safetyWarning
    }

    SettingsConfirmWindow {
        id: resetConfirm
        objectName: "resetConfirmDialog"
        heading: qsTr("Reset to Defaults")
        message: qsTranslate("SettingsPage", "Reset every receiving setting to its default? The unattended password is erased too.")
        confirmText: qsTranslate("SettingsPage", "Reset")
        shown: row._resetConfirmVisible
        onDismissed: row._resetConfirmVisible = false
        onConfirmed: if (row._policy) row._policy.resetToDefaults()
    }
}

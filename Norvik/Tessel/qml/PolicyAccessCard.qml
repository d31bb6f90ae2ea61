import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The receiver policy's Access Control card: approval mode, unattended
// password, session and lockout limits, allowed addresses and hours. Each
// edit goes to the policy object in memory; Save All stores it.
SettingsCard {
    id: section

    readonly property var _policy: typeof securitySettings !== "undefined" ? securitySettings : null
    readonly property alias approvalModeCombo: approvalModeCombo
    readonly property alias unattendedPwField: unattendedPwField
    readonly property alias ipRangesArea: ipRangesArea
    readonly property alias timeStartField: timeStartField
    readonly property alias timeEndField: timeEndField
    readonly property bool _timeInvalid: timeStartField.invalid || timeEndField.invalid

    // What the address box shows for the stored list.
    function _storedRanges() {
        return _policy ? _policy.allowedIpRanges.join("\n") : ""
    }

    property bool _refilling: false
    function _refillRanges() {
        const stored = _storedRanges()
        if (ipRangesArea.text === stored)
            return
        const cursor = ipRangesArea.cursorPosition
        _refilling = true
        ipRangesArea.text = stored
        _refilling = false
        ipRangesArea.cursorPosition = Math.min(cursor, stored.length)
    }

    title: qsTr("Access Control")

    Component.onCompleted: _refillRanges()

    PolicyControl {
        id: approvalModel
        key: "approvalMode"
        fallback: 0
        onRebind: {
            approvalModeCombo.currentIndex = Qt.binding(function() { return Number(approvalModel.value) })
            section._refillRanges()
        }
    }

    ScreenText { text: qsTr("Session Approval Mode"); color: NRThemeManager.textSecondary }
    Item { width: 1; height: 4 }
    PolicyComboBox {
        id: approvalModeCombo
        objectName: "approvalModeCombo"
        width: parent.width
        model: [qsTr("Prompt (ask every time)"), qsTr("Password Only"), qsTr("Auto-approve"), qsTr("Whitelist Only")]
        currentIndex: Number(approvalModel.value)
        onActivated: (index) => approvalModel.write(index)
        Accessible.name: qsTr("Session Approval Mode")
    }
    Item { width: 1; height: 12 }

    ScreenText { text: qsTr("Unattended Access Password"); color: NRThemeManager.textSecondary }
    Item { width: 1; height: 4 }
    RowLayout {
        width: parent.width
        spacing: 8
        PolicyTextField {
            id: unattendedPwField
            objectName: "unattendedPwField"
            Layout.fillWidth: true
            echoMode: TextInput.Password
            focusAccent: true
            font.family: NRThemeManager.fontFamily
            font.pixelSize: 13
            placeholderText: section._policy && section._policy.unattendedPassword !== ""
                             ? qsTr("Password set (click Save to update)") : qsTr("Not set — prompt will appear")
            Accessible.name: qsTr("Unattended Access Password")
        }
        PolicyButton {
            objectName: "unattendedPwSave"
            Layout.preferredWidth: 60
            Layout.preferredHeight: 36
            text: qsTr("Save")
            fill: NRThemeManager.norvikRed
            hoverFill: NRThemeManager.norvikRedLight
            pressedFill: Qt.darker(NRThemeManager.norvikRed, 1.15)
            labelColor: "#FFFFFF"
            labelSize: 12
            labelWeight: Font.Medium
            onClicked: {
                if (section._policy && unattendedPwField.text.length >= 4)
                    section._policy.unattendedPassword = unattendedPwField.text
            }
        }
    }
    Item { width: 1; height: 12 }

    PolicySpinRow {
        objectName: "maxSessions"
        text: qsTr("Max Concurrent Sessions")
        key: "maxConcurrentSessions"
        fallback: 1
        from: 1
        to: 5
    }
    Item { width: 1; height: 12 }
    ScreenText {
        width: parent.width
        text: qsTr("Lockout is enforced by the server for all devices; these per-device values are not yet applied.")
        color: NRThemeManager.textMuted
        font.pixelSize: 12
        wrapMode: Text.WordWrap
    }
    Item { width: 1; height: 4 }
    PolicySpinRow {
        objectName: "lockoutThreshold"
        text: qsTr("Lockout after N failed attempts")
        key: "lockoutThreshold"
        fallback: 5
        from: 1
        to: 20
        enabled: false
        opacity: 0.5
    }
    Item { width: 1; height: 8 }
    PolicySpinRow {
        objectName: "lockoutDuration"
        text: qsTr("Lockout duration (minutes)")
        key: "lockoutDurationMinutes"
        fallback: 15
        from: 1
        to: 60
        enabled: false
        opacity: 0.5
    }
    Item { width: 1; height: 12 }

    ScreenText { text: qsTr("Allowed IP Ranges (CIDR, one per line)"); color: NRThemeManager.textSecondary }
    Item { width: 1; height: 4 }
    TextArea {
        id: ipRangesArea
        objectName: "ipRangesArea"
        width: parent.width
        height: 80
        wrapMode: TextEdit.Wrap
        font.family: NRThemeManager.monoFontFamily
        font.pixelSize: 12
        color: NRThemeManager.textPrimary
        placeholderTextColor: NRThemeManager.textMuted
        selectionColor: NRThemeManager.norvikRed
        selectedTextColor: "#FFFFFF"
        placeholderText: qsTr("Empty = allow all IPs") + "\n" + qsTr("e.g. 192.168.1.0/24") + "\n" + qsTr("10.0.0.0/8")
        Accessible.name: qsTr("Allowed IP Ranges (CIDR, one per line)")
        background: Rectangle {
            radius: 6
            color: NRThemeManager.pageBg
            border.width: 1
            border.color: ipRangesArea.activeFocus ? NRThemeManager.norvikRed : NRThemeManager.border
        }
        onTextChanged: {
            if (section._refilling || !section._policy)
                return
            section._policy.allowedIpRanges = text.split("\n").filter(line => line.trim() !== "")
        }
    }
    Item { width: 1; height: 12 }

    RowLayout {
        width: parent.width
        spacing: 8
        ScreenText { text: qsTr("Allowed Time Range"); color: NRThemeManager.textSecondary }
        Item { Layout.fillWidth: true; height: 1 }
        PolicyTimeField {
            id: timeStartField
            objectName: "timeStartField"
            key: "allowedTimeStart"
            placeholderText: "09:00"
            Accessible.name: qsTr("Allowed Time Range") + " 1"
        }
        ScreenText { text: "~"; font.pixelSize: 14; color: NRThemeManager.textMuted }
        PolicyTimeField {
            id: timeEndField
            objectName: "timeEndField"
            key: "allowedTimeEnd"
            placeholderText: "18:00"
            Accessible.name: qsTr("Allowed Time Range") + " 2"
        }
    }
    ScreenText {
        objectName: "timeHint"
        width: parent.width
        visible: section._timeInvalid
        text: qsTranslate("SettingsPage", "Use HH:mm, for example 09:00.")
        color: NRThemeManager.safetyStop
        font.pixelSize: 12
    }
}

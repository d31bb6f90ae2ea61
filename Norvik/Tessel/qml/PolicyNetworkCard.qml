import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The receiver policy's Network card (on the common tab): connection mode,
// proxy and bandwidth limits. Saved with the rest of the policy.
SettingsCard {
    id: section

    readonly property alias connectionModeCombo: connectionModeCombo
    readonly property alias proxyTypeCombo: proxyTypeCombo
    readonly property alias proxyHostField: proxyHostField
    readonly property alias proxyPortField: proxyPortField

    title: qsTr("Network")
    ruleGap: 12

    PolicyControl {
        id: modeModel
        key: "connectionMode"
        fallback: 0
        // The relay-free mode has no entry: nothing shows, nothing is written
        // until an entry is picked.
        onRebind: connectionModeCombo.currentIndex = Qt.binding(function() {
            return Number(modeModel.value) === 2 ? -1 : Number(modeModel.value)
        })
    }
    PolicyControl {
        id: proxyModel
        key: "proxyType"
        fallback: 0
        onRebind: proxyTypeCombo.currentIndex = Qt.binding(function() { return Number(proxyModel.value) })
    }
    PolicyControl {
        id: hostModel
        key: "proxyHost"
        fallback: ""
        onRebind: proxyHostField.text = Qt.binding(function() { return String(hostModel.value) })
    }
    PolicyControl {
        id: portModel
        key: "proxyPort"
        fallback: 0
        // True while the field's own edit is being written.
        property bool editing: false
        // Refilled on every network change, except that the field's own
        // edit keeps what was typed when the policy took it as typed.
        onRebind: {
            if (editing && (parseInt(proxyPortField.text) || 0) === Number(portModel.value))
                return
            proxyPortField.text = shown()
        }
        function shown() {
            return Number(portModel.value) > 0 ? String(portModel.value) : ""
        }
    }

    ScreenText { text: qsTr("Connection Mode"); color: NRThemeManager.textSecondary }
    Item { width: 1; height: 4 }
    PolicyComboBox {
        id: connectionModeCombo
        objectName: "connectionModeCombo"
        width: parent.width
        model: [qsTr("Auto (P2P → Relay fallback)"), qsTr("Relay Only")]
        currentIndex: Number(modeModel.value) === 2 ? -1 : Number(modeModel.value)
        onActivated: (index) => modeModel.write(index)
        Accessible.name: qsTr("Connection Mode")
    }
    Item { width: 1; height: 12 }
    ScreenText { text: qsTr("Proxy"); color: NRThemeManager.textSecondary }
    Item { width: 1; height: 4 }
    PolicyComboBox {
        id: proxyTypeCombo
        objectName: "proxyTypeCombo"
        width: parent.width
        model: [qsTr("No Proxy"), qsTr("System Proxy"), qsTr("HTTP Proxy"), qsTr("SOCKS5 Proxy")]
        currentIndex: Number(proxyModel.value)
        onActivated: (index) => proxyModel.write(index)
        Accessible.name: qsTr("Proxy")
    }
    RowLayout {
        objectName: "proxyFields"
        width: parent.width
        spacing: 8
        visible: proxyTypeCombo.currentIndex >= 2
        PolicyTextField {
            id: proxyHostField
            objectName: "proxyHostField"
            Layout.fillWidth: true
            placeholderText: qsTr("Proxy host")
            text: String(hostModel.value)
            onTextEdited: hostModel.write(text)
        }
        PolicyTextField {
            id: proxyPortField
            objectName: "proxyPortField"
            Layout.preferredWidth: 80
            placeholderText: qsTr("Port")
            inputMethodHints: Qt.ImhDigitsOnly
            Component.onCompleted: text = portModel.shown()
            // The leading integer as a script reads it ("0x1F" is 31); the
            // policy clamps it.
            onTextEdited: {
                portModel.editing = true
                portModel.write(parseInt(text) || 0)
                portModel.editing = false
            }
        }
    }
    Item { width: 1; height: 12 }
    PolicySpinRow {
        objectName: "uploadLimit"
        text: qsTr("Upload limit (Mbps, 0=unlimited)")
        key: "uploadLimitMbps"
        from: 0
        to: 1000
        stepSize: 10
    }
    Item { width: 1; height: 8 }
    PolicySpinRow {
        objectName: "downloadLimit"
        text: qsTr("Download limit (Mbps, 0=unlimited)")
        key: "downloadLimitMbps"
        from: 0
        to: 1000
        stepSize: 10
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Registers one agentless endpoint: a host, the protocols to offer and their
// ports. The application object sends it to the server's bulk registration;
// when the server registers nothing the reason shows here, with the devices
// that already share the address when that is the reason.
Popup {
    id: dialog

    property string _host: ""
    property string _alias: ""
    property bool _ssh: true
    property bool _rdp: false
    property bool _vnc: false
    property bool _telnet: false
    property int _sshPort: 22
    property int _rdpPort: 3389
    property int _vncPort: 5900
    property int _telnetPort: 23
    property bool _submitting: false
    property string _error: ""
    property var _sharedRows: []
    readonly property int _sharedRowHeight: 24

    readonly property var _theme: NRThemeManager
    readonly property var _app: typeof tesselApp !== "undefined" ? tesselApp : null

    signal endpointRegistered()

    function _resetForm() {
        _host = ""
        _alias = ""
        _ssh = true
        _rdp = false
        _vnc = false
        _telnet = false
        _sshPort = 22
        _rdpPort = 3389
        _vncPort = 5900
        _telnetPort = 23
        _submitting = false
        _error = ""
        _sharedRows = []
    }

    function _submit() {
        _submitting = true
        _error = ""
        _sharedRows = []
        const payload = {
            host: _host,
            alias: _alias,
            rdpEnabled: _rdp,
            vncEnabled: _vnc,
            sshEnabled: _ssh,
            telnetEnabled: _telnet,
            rdpPort: _rdpPort,
            vncPort: _vncPort,
            sshPort: _sshPort,
            telnetPort: _telnetPort
        }
        if (_app)
            _app.registerEndpoint(JSON.stringify(payload))
    }

    modal: true
    focus: true
    width: 520
    // Never shorter than 520; taller only when an error and a list of
    // devices would otherwise push the buttons out of the frame.
    height: Math.min(Math.max(520, implicitContentHeight + topPadding + bottomPadding),
                     parent && parent.Window.window ? parent.Window.window.height : 520)
    padding: 20
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent

    background: Rectangle {
        color: dialog._theme.surface
        border.width: 1
        border.color: dialog._theme.border
        radius: 10
    }

    onOpened: _resetForm()

    // An answer that arrives after the dialog was closed belongs to nobody.
    Connections {
        target: dialog._app
        enabled: dialog.visible
        function onEndpointRegisterSucceeded() {
            dialog._submitting = false
            dialog.endpointRegistered()
            dialog.close()
        }
        function onEndpointRegisterFailed(message, sharedWith) {
            dialog._submitting = false
            dialog._error = message !== "" ? message : qsTr("Registration failed")
            dialog._sharedRows = sharedWith ? sharedWith : []
        }
    }

    component FieldLabel: Text {
        color: NRThemeManager.textSecondary
        font.family: NRThemeManager.fontFamily
        font.pixelSize: 12
    }

    component FormField: TextField {
        Layout.fillWidth: true
        color: NRThemeManager.textPrimary
        placeholderTextColor: NRThemeManager.textSecondary
        font.family: NRThemeManager.fontFamily
        background: Rectangle {
            color: NRThemeManager.pageBg
            border.width: 1
            border.color: NRThemeManager.border
            radius: 4
        }
    }

    component ProtocolPair: RowLayout {
        id: pair
        property string label: ""
        property bool on: false
        property int port: 0
        signal toggledTo(bool value)
        signal portEdited(int value)

        spacing: 8

        CheckBox {
            id: box
            objectName: "check_" + pair.label
            text: pair.label
            checked: pair.on
            palette.base: NRThemeManager.pageBg
            palette.text: NRThemeManager.textPrimary
            palette.window: NRThemeManager.surface
            font.family: NRThemeManager.fontFamily
            Accessible.name: pair.label
            // A screen reader's press or toggle acts as a click: the toolkit's
            // own would flip the box alone (even a disabled one).
            Accessible.onPressAction: if (box.enabled) { box.toggle(); box.toggled() }
            Accessible.onToggleAction: if (box.enabled) { box.toggle(); box.toggled() }
            onToggled: pair.toggledTo(checked)
            contentItem: Text {
                leftPadding: box.indicator.width + box.spacing
                text: box.text
                font: box.font
                color: NRThemeManager.textPrimary
                verticalAlignment: Text.AlignVCenter
            }
        }
        Item { Layout.fillWidth: true }
        SpinBox {
            objectName: "port_" + pair.label
            Layout.preferredWidth: 120
            from: 1
            to: 65535
            editable: true
            enabled: pair.on
            value: pair.port
            palette.base: NRThemeManager.pageBg
            palette.text: NRThemeManager.textPrimary
            palette.button: NRThemeManager.surfaceElevated
            palette.buttonText: NRThemeManager.textPrimary
            palette.window: NRThemeManager.surface
            // Port numbers read as numbers, without group separators.
            textFromValue: function(value) { return String(value) }
            valueFromText: function(text) { return parseInt(text, 10) }
            Accessible.name: pair.label
            onValueModified: pair.portEdited(value)
        }
    }

    contentItem: ColumnLayout {
        spacing: 14

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Text {
                    text: qsTr("Add Endpoint")
                    color: dialog._theme.textPrimary
                    font.family: dialog._theme.fontFamily
                    font.pixelSize: 16
                    font.bold: true
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    Layout.fillWidth: true
                    text: qsTr("Register an IP or hostname without installing Agent.")
                    color: dialog._theme.textSecondary
                    font.family: dialog._theme.fontFamily
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }
            }
            Button {
                id: closeButton
                objectName: "closeButton"
                Accessible.onPressAction: dialog.close()
                flat: true
                text: "\u00D7"
                Accessible.name: qsTr("Cancel")
                contentItem: Text {
                    text: closeButton.text
                    color: dialog._theme.textSecondary
                    font.pixelSize: 18
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: dialog.close()
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            FieldLabel { text: qsTr("Host (IP or domain) *") }
            FormField {
                id: hostField
                objectName: "hostField"
                text: dialog._host
                placeholderText: qsTr("192.168.1.10 or server.example.com")
                Accessible.name: qsTr("Host (IP or domain) *")
                onTextEdited: dialog._host = text
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            FieldLabel { text: qsTr("Alias (optional, max 50 chars)") }
            FormField {
                objectName: "aliasField"
                text: dialog._alias
                maximumLength: 50
                placeholderText: qsTr("Friendly name")
                Accessible.name: qsTr("Alias (optional, max 50 chars)")
                onTextEdited: dialog._alias = text
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            FieldLabel { text: qsTr("Protocols (pick at least one)") }
            GridLayout {
                Layout.fillWidth: true
                columns: 2
                rowSpacing: 8
                columnSpacing: 16

                ProtocolPair {
                    Layout.fillWidth: true
                    label: "SSH"; on: dialog._ssh; port: dialog._sshPort
                    onToggledTo: (value) => dialog._ssh = value
                    onPortEdited: (value) => dialog._sshPort = value
                }
                ProtocolPair {
                    Layout.fillWidth: true
                    label: "RDP"; on: dialog._rdp; port: dialog._rdpPort
                    onToggledTo: (value) => dialog._rdp = value
                    onPortEdited: (value) => dialog._rdpPort = value
                }
                ProtocolPair {
                    Layout.fillWidth: true
                    label: "VNC"; on: dialog._vnc; port: dialog._vncPort
                    onToggledTo: (value) => dialog._vnc = value
                    onPortEdited: (value) => dialog._vncPort = value
                }
                ProtocolPair {
                    Layout.fillWidth: true
                    label: "Telnet"; on: dialog._telnet; port: dialog._telnetPort
                    onToggledTo: (value) => dialog._telnet = value
                    onPortEdited: (value) => dialog._telnetPort = value
                }
            }
        }

        Item { Layout.fillHeight: true }

        Text {
            objectName: "errorText"
            Layout.fillWidth: true
            visible: dialog._error !== ""
            text: dialog._error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: dialog._theme.safetyStop
            font.family: dialog._theme.fontFamily
            font.pixelSize: 12
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        ColumnLayout {
            objectName: "sharedBlock"
            Layout.fillWidth: true
            Layout.maximumWidth: dialog.availableWidth
            visible: dialog._sharedRows.length > 0
            spacing: 2

            Text {
                objectName: "sharedHeading"
                text: qsTr("Devices at this address (%1)").arg(dialog._sharedRows.length)
                color: dialog._theme.textMuted
                font.family: dialog._theme.fontFamily
                font.pixelSize: 12
            }
            SharedDeviceList {
                id: sharedRowList
                Layout.fillWidth: true
                Layout.maximumWidth: dialog.availableWidth
                Layout.preferredHeight: implicitHeight
                rows: dialog._sharedRows
                onRowClicked: (deviceId) => {
                    if (typeof navController !== "undefined" && navController)
                        navController.navigateToDeviceDetail(deviceId)
                    dialog.close()
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Item { Layout.fillWidth: true }
            Button {
                objectName: "cancelButton"
                Accessible.onPressAction: if (enabled) dialog.close()
                text: qsTr("Cancel")
                palette.button: dialog._theme.surfaceElevated
                palette.buttonText: dialog._theme.textPrimary
                palette.window: dialog._theme.surface
                enabled: !dialog._submitting
                Accessible.name: text
                onClicked: dialog.close()
            }
            Button {
                id: registerButton
                objectName: "registerButton"
                Accessible.onPressAction: if (enabled) dialog._submit()
                text: dialog._submitting ? qsTr("Registering…") : qsTr("Register")
                enabled: !dialog._submitting && dialog._host !== "" && (dialog._ssh || dialog._rdp || dialog._vnc || dialog._telnet)
                Accessible.name: text
                contentItem: Text {
                    text: registerButton.text
                    color: "#FFFFFF"
                    font.family: dialog._theme.fontFamily
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 6
                    implicitWidth: 88
                    implicitHeight: 32
                    color: !registerButton.enabled
                           ? Qt.rgba(dialog._theme.norvikRed.r, dialog._theme.norvikRed.g, dialog._theme.norvikRed.b, 0.4)
                           : registerButton.pressed ? Qt.darker(dialog._theme.norvikRed, 1.15) : dialog._theme.norvikRed
                }
                onClicked: dialog._submit()
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Norvik.Ui

// Connects to any PC by its Connection ID, with that PC's password when its
// owner set one. A window of its own, modal for the whole program; the
// request's state is the direct-connect object's, shared with the console.
// Only a request started here is followed: its success hands the session to
// the placer and closes the dialog, and closing the dialog abandons it.
Window {
    id: dlg

    readonly property var _dc: typeof directConnect !== "undefined" ? directConnect : null
    readonly property bool _loading: !!_dc && _dc.loading
    readonly property string _error: _dc ? _dc.errorMessage : ""
    // True from a Connect that started a request until that request ends.
    property bool _requestOut: false

    // The session the PC accepted, with its end-to-end key (hex) and relay.
    signal sessionCreated(string sessionId, string relayToken, string e2eKey, string relayUrl)

    title: qsTr("Direct Connect")
    width: 420
    height: 380
    minimumWidth: 380
    minimumHeight: 360
    flags: Qt.Dialog | Qt.WindowCloseButtonHint | Qt.WindowTitleHint
    modality: Qt.ApplicationModal
    visible: false
    color: NRThemeManager.surface

    function reset() {
        connectionIdField.text = ""
        passwordField.text = ""
        if (_dc)
            _dc.clearError()
    }

    // Only the ASCII letters and digits, upper case, at most nine, in groups
    // of three joined by hyphens.
    function formatInput(text) {
        const id = String(text).replace(/[^A-Za-z0-9]/g, "").toUpperCase().substring(0, 9)
        const groups = []
        for (let i = 0; i < id.length; i += 3)
            groups.push(id.substring(i, i + 3))
        return groups.join("-")
    }

    // The position just after the count-th ID character of formatted.
    function positionAfter(formatted, count) {
        if (count <= 0)
            return 0
        let seen = 0
        for (let i = 0; i < formatted.length; ++i) {
            if (formatted[i] !== "-" && ++seen === count)
                return i + 1
        }
        return formatted.length
    }

    function _onIdEdited() {
        // A password belongs to the ID it was typed for.
        passwordField.text = ""
        const typed = connectionIdField.text
        const formatted = formatInput(typed)
        if (formatted === typed)
            return
        const before = typed.substring(0, connectionIdField.cursorPosition).replace(/[^A-Za-z0-9]/g, "").length
        connectionIdField.text = formatted
        connectionIdField.cursorPosition = positionAfter(formatted, before)
    }

    function _connect() {
        if (!_dc || !connectBtn.enabled)
            return
        if (passwordField.text.length > 0)
            _dc.connectWithPassword(connectionIdField.text, passwordField.text)
        else
            _dc.connectById(connectionIdField.text)
        // A refused ID sends nothing and raises no loading.
        if (_dc.loading)
            _requestOut = true
    }

    // The success of a request comes right after its loading ends, so the
    // end is settled once control is back in the event loop.
    function _settleRequest() {
        if (!_loading)
            _requestOut = false
    }

    onVisibleChanged: {
        if (visible) {
            reset()
            connectionIdField.forceActiveFocus()
        } else if (_requestOut) {
            // No approval may open a session from a closed dialog.
            _requestOut = false
            if (_dc)
                _dc.cancelConnect()
        }
    }

    Connections {
        target: dlg._dc
        function onConnectionSuccess(sessionId, relayToken, e2eKey, relayUrl) {
            if (!dlg.visible || !dlg._requestOut)
                return
            dlg._requestOut = false
            dlg.sessionCreated(sessionId, relayToken, e2eKey, relayUrl)
            dlg.close()
        }
        function onLoadingChanged() {
            if (!dlg._loading)
                Qt.callLater(dlg._settleRequest)
        }
    }

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.surface

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 28
            spacing: 20

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                ScreenText {
                    text: qsTr("Direct Connect")
                    font.pixelSize: 20
                    font.bold: true
                    Accessible.role: Accessible.Heading
                }
                ScreenText {
                    Layout.fillWidth: true
                    text: qsTr("Enter the remote device's Connection ID.")
                    color: NRThemeManager.textSecondary
                    wrapMode: Text.WordWrap
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                ScreenText {
                    text: qsTr("Connection ID")
                    color: NRThemeManager.textSecondary
                }
                TextField {
                    id: connectionIdField
                    objectName: "connectionIdField"
                    Layout.fillWidth: true
                    placeholderText: "XXX-XXX-XXX"
                    maximumLength: 11
                    horizontalAlignment: TextInput.AlignHCenter
                    color: NRThemeManager.textPrimary
                    placeholderTextColor: NRThemeManager.textMuted
                    font.family: NRThemeManager.monoFontFamily
                    font.pixelSize: 18
                    font.letterSpacing: 2
                    inputMethodHints: Qt.ImhNone
                    Accessible.name: qsTr("Connection ID")
                    background: Rectangle {
                        radius: 8
                        color: NRThemeManager.surfaceHover
                        border.width: 1
                        border.color: connectionIdField.activeFocus ? NRThemeManager.norvikRed : NRThemeManager.border
                    }
                    onTextChanged: dlg._onIdEdited()
                    onAccepted: dlg._connect()
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                ScreenText {
                    text: qsTr("Password (optional)")
                    color: NRThemeManager.textSecondary
                }
                TextField {
                    id: passwordField
                    objectName: "passwordField"
                    Layout.fillWidth: true
                    placeholderText: qsTr("Only if the remote PC has a password")
                    echoMode: TextInput.Password
                    color: NRThemeManager.textPrimary
                    placeholderTextColor: NRThemeManager.textMuted
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 14
                    Accessible.name: qsTr("Password (optional)")
                    background: Rectangle {
                        radius: 8
                        color: NRThemeManager.surfaceHover
                        border.width: 1
                        border.color: passwordField.activeFocus ? NRThemeManager.norvikRed : NRThemeManager.border
                    }
                    onAccepted: dlg._connect()
                }
            }

            ScreenText {
                objectName: "errorLine"
                Layout.fillWidth: true
                visible: dlg._error !== ""
                text: dlg._error
                color: NRThemeManager.safetyStop
                font.pixelSize: 12
                wrapMode: Text.WordWrap
            }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                Item { Layout.fillWidth: true }

                Rectangle {
                    id: cancelBtn
                    objectName: "cancelButton"
                    implicitWidth: 80
                    implicitHeight: 36
                    radius: 6
                    color: cancelMouse.pressed || cancelMouse.containsMouse ? NRThemeManager.border : NRThemeManager.surfaceHover
                    border.width: 1
                    border.color: NRThemeManager.border
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Cancel")
                    Accessible.onPressAction: dlg.close()
                    ScreenText {
                        anchors.centerIn: parent
                        text: qsTr("Cancel")
                        Accessible.ignored: true
                    }
                    MouseArea {
                        id: cancelMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: dlg.close()
                    }
                }

                Rectangle {
                    id: connectBtn
                    objectName: "connectBtn"
                    implicitWidth: 120
                    implicitHeight: 36
                    radius: 6
                    enabled: !dlg._loading
                    color: !enabled ? NRThemeManager.textMuted
                         : connectMouse.pressed ? "#B91C25"
                         : connectMouse.containsMouse ? NRThemeManager.norvikRedLight
                         : NRThemeManager.norvikRed
                    Accessible.role: Accessible.Button
                    Accessible.name: connectLabel.text
                    Accessible.onPressAction: dlg._connect()

                    Row {
                        anchors.centerIn: parent
                        spacing: 6
                        NRLoadingSpinner {
                            anchors.verticalCenter: parent.verticalCenter
                            size: 16
                            color: "#FFFFFF"
                            visible: dlg._loading
                            running: dlg._loading
                        }
                        Text {
                            id: connectLabel
                            anchors.verticalCenter: parent.verticalCenter
                            text: dlg._loading ? qsTr("Connecting...") : qsTr("Connect")
                            color: "#FFFFFF"
                            font.family: NRThemeManager.fontFamily
                            font.pixelSize: 13
                            font.weight: Font.Medium
                            textFormat: Text.PlainText
                            Accessible.ignored: true
                        }
                    }
                    MouseArea {
                        id: connectMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: dlg._connect()
                    }
                }
            }
        }
    }
}

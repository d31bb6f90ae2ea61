import QtQuick
import QtQuick.Layouts

// The settings page's Connection Type card: the cloud line, or, when another
// server was stored when the page was made, the editable server address.
SettingsCard {
    id: section

    readonly property var _app: typeof tesselApp !== "undefined" ? tesselApp : null
    readonly property var _settings: typeof settingsManager !== "undefined" ? settingsManager : null
    readonly property string cloudUrl: _app ? _app.defaultServerUrl : ""
    // Decided once, when the page is made.
    property bool isSelfHosted: false
    property string urlError: ""
    property string pendingUrl: ""
    property bool _switchConfirmVisible: false
    readonly property alias selfHostedUrlField: urlBox.field
    readonly property bool _online: _app !== null && _app.isReceiverOnline
    readonly property alias switchConfirmDialog: switchConfirm

    function _storedField() {
        const stored = _settings ? _settings.serverUrl : ""
        return stored === cloudUrl ? "" : stored
    }

    function saveUrl() {
        const typed = urlBox.field.text.trim()
        if (typed === "" || !_app || !_settings)
            return
        const address = _settings.serverAddressFromInput(typed)
        if (address === "") {
            urlError = qsTranslate("SettingsPage", "Enter a server address such as https://192.168.1.100:7701.")
            return
        }
        urlError = ""
        if (_settings.isOtherServer(address)) {
            pendingUrl = address
            _switchConfirmVisible = true
            return
        }
        _app.setServerUrl(address)
    }

    title: qsTr("Connection Type")

    Component.onCompleted: {
        const stored = (_settings ? _settings.serverUrl : "").trim()
        isSelfHosted = stored !== "" && stored !== cloudUrl
    }

    Connections {
        target: section._settings
        function onSettingsChanged() {
            urlBox.field.text = Qt.binding(section._storedField)
        }
    }

    Rectangle {
        width: 200
        height: 36
        radius: 6
        color: NRThemeManager.norvikRed
        ScreenText {
            anchors.centerIn: parent
            text: "Production (Cloud)"
            font.pixelSize: 12
            font.weight: Font.Medium
        }
    }
    Item { width: 1; height: 12 }

    Column {
        objectName: "cloudView"
        width: parent.width
        spacing: 4
        visible: !section.isSelfHosted

        Row {
            spacing: 6
            Rectangle {
                objectName: "cloudDot"
                anchors.verticalCenter: parent.verticalCenter
                width: 8
                height: 8
                radius: 4
                color: section._online ? NRThemeManager.safetyRun : NRThemeManager.textMuted
            }
            ScreenText {
                objectName: "cloudState"
                anchors.verticalCenter: parent.verticalCenter
                text: section._online ? qsTr("Connected to cloud")
                                           : qsTranslate("SettingsPage", "Not connected to cloud")
                color: NRThemeManager.textSecondary
                font.pixelSize: 12
            }
        }
        ScreenText {
            text: section.cloudUrl
            font.family: NRThemeManager.monoFontFamily
            color: NRThemeManager.textMuted
        }
    }

    Column {
        objectName: "selfHostedView"
        width: parent.width
        spacing: 6
        visible: section.isSelfHosted

        ScreenText { text: qsTr("Server URL"); color: NRThemeManager.textSecondary }
        SignInInputBox {
            id: urlBox
            width: Math.min(400, parent.width)
            colorDuration: 200
            colorEasing: Easing.OutCubic
            invalid: section.urlError !== ""
            fieldName: "selfHostedUrlField"
            placeholder: "192.168.1.100:7701"
            accessibleName: qsTr("Server URL")
            field.font.family: NRThemeManager.monoFontFamily
            field.font.pixelSize: 13
            field.text: section._storedField()
            onTextEdited: section.urlError = ""
            onAccepted: section.saveUrl()
        }
        ScreenText {
            objectName: "urlError"
            width: parent.width
            visible: text !== ""
            text: section.urlError
            color: NRThemeManager.safetyStop
            font.pixelSize: 12
            wrapMode: Text.WordWrap
        }
        ScreenText {
            text: qsTr("API path (/api/v1) is added automatically")
            color: NRThemeManager.textMuted
            font.pixelSize: 12
        }
        Rectangle {
            objectName: "saveUrlButton"
            width: saveUrlLabel.implicitWidth + 24
            height: 32
            radius: 6
            color: saveUrlMouse.containsMouse ? NRThemeManager.norvikRedLight : NRThemeManager.norvikRed
            Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
            Accessible.role: Accessible.Button
            Accessible.name: saveUrlLabel.text
            Accessible.onPressAction: section.saveUrl()
            Text {
                id: saveUrlLabel
                anchors.centerIn: parent
                text: qsTr("Save URL")
                color: "#FFFFFF"
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 12
                font.weight: Font.Medium
                Accessible.ignored: true
            }
            MouseArea {
                id: saveUrlMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: section.saveUrl()
            }
        }
    }

    // Another server ends sessions, signs out and registers this PC anew.
    SettingsConfirmWindow {
        id: switchConfirm
        heading: qsTranslate("SettingsPage", "Change Server")
        message: qsTranslate("SettingsPage", "Switch to %1? Sessions end, you are signed out and this PC registers again with the new server.").arg(section.pendingUrl)
        confirmText: qsTranslate("SettingsPage", "Change")
        confirmColor: NRThemeManager.norvikRed
        shown: section._switchConfirmVisible
        onDismissed: section._switchConfirmVisible = false
        onConfirmed: if (section._app) section._app.setServerUrl(section.pendingUrl)
    }
}

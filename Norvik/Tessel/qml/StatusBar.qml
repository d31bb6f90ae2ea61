import QtQuick

// The strip along the main window's bottom edge: this PC's receiver state and
// Connection ID on the left; the active outgoing session's frame rate and
// latency and the program's version on the right. It takes no input.
Rectangle {
    id: root

    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null
    readonly property var _app: typeof tesselApp !== "undefined" ? tesselApp : null
    readonly property var _viewer: _app ? _app.sessionViewer : null
    readonly property bool _qualityShown: !!_app && _app.controllerState === 3 && !!_viewer
    readonly property int _fps: _viewer ? _viewer.fps : 0
    readonly property int _rttMs: _viewer ? _viewer.rttMs : 0

    // The bar's own thresholds; the session toolbar grades its figures apart.
    function fpsTone(fps) {
        return fps >= 24 ? "safetyRun" : fps >= 15 ? "safetyWarning" : "safetyStop"
    }
    function latencyTone(ms) {
        return ms <= 50 ? "safetyRun" : ms <= 100 ? "safetyWarning" : "safetyStop"
    }
    function receiverTone(present, state) {
        if (!present)
            return "safetyWarning"
        return state === 2 || state === 3 ? "safetyRun" : state === 4 ? "safetyStop" : "safetyWarning"
    }
    // Reads a token by name; the read of pageBg ties the caller's binding to
    // the theme, so the colours follow a switch of light and dark at once.
    function _tone(name) {
        return _theme && _theme.pageBg ? _theme.color(name) : "transparent"
    }

    anchors.left: parent ? parent.left : undefined
    anchors.right: parent ? parent.right : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    height: 24
    z: 100
    color: _theme ? _theme.surface : "transparent"

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 1
        color: root._theme ? root._theme.border : "transparent"
    }

    Row {
        id: leftRow
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            Rectangle {
                objectName: "receiverDot"
                anchors.verticalCenter: parent.verticalCenter
                width: 6
                height: 6
                radius: 3
                color: root._theme ? root._tone(root.receiverTone(!!root._app, root._app ? root._app.receiverState : 0))
                                   : "transparent"
            }
            Text {
                objectName: "receiverText"
                anchors.verticalCenter: parent.verticalCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: root._app ? root._app.receiverStatusText : qsTr("Initializing...")
                textFormat: Text.PlainText
                font.family: root._theme ? root._theme.fontFamily : ""
                font.pixelSize: 12
                color: root._theme ? root._theme.textSecondary : "transparent"
            }
        }
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 1
            height: 14
            color: root._theme ? root._theme.border : "transparent"
        }
        Text {
            objectName: "connectionIdText"
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: root._app && root._app.connectionId !== "" ? root._app.connectionId : "---"
            textFormat: Text.PlainText
            font.family: root._theme ? root._theme.monoFontFamily : ""
            font.pixelSize: 12
            color: root._theme ? root._theme.textMuted : "transparent"
        }
    }

    Row {
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        Row {
            objectName: "qualityGroup"
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            visible: root._qualityShown

            Text {
                objectName: "fpsText"
                anchors.verticalCenter: parent.verticalCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                // Unit symbols, the same in every language.
                text: root._fps + " fps"
                textFormat: Text.PlainText
                font.family: root._theme ? root._theme.monoFontFamily : ""
                font.pixelSize: 12
                color: root._tone(root.fpsTone(root._fps))
            }
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 1
                height: 10
                color: root._theme ? root._theme.border : "transparent"
            }
            Text {
                objectName: "latencyText"
                anchors.verticalCenter: parent.verticalCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: root._rttMs + " ms"
                textFormat: Text.PlainText
                font.family: root._theme ? root._theme.monoFontFamily : ""
                font.pixelSize: 12
                color: root._tone(root.latencyTone(root._rttMs))
            }
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 1
                height: 14
                color: root._theme ? root._theme.border : "transparent"
            }
        }
        Text {
            objectName: "versionText"
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: "v" + (root._app ? root._app.appVersion : "1.0.0")
            textFormat: Text.PlainText
            font.family: root._theme ? root._theme.monoFontFamily : ""
            font.pixelSize: 12
            color: root._theme ? root._theme.textMuted : "transparent"
        }
    }
}

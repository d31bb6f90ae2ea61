import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import QtQuick.Dialogs
import Qt.labs.platform as Platform

// One session recording: its device, session and download address, the web
// console's player for it, and a download that the program makes itself with
// the signed-in credentials. The owner fills the three facts and shows it.
Window {
    id: win

    property string sessionId: ""
    property string deviceLabel: ""
    property string downloadUrl: ""

    // The session whose recording is being saved; empty while none is.
    property string _savingSession: ""
    // The one line under the facts after a download: what happened.
    property string _outcome: ""
    property bool _outcomeFailed: false

    readonly property var _model: typeof recordingListModel !== "undefined" ? recordingListModel : null
    readonly property bool _downloading: _savingSession !== ""

    // The web console's page for this recording: the origin of the REST
    // address (with any path before its "/api/v1/"), then the session's page.
    function webPlaybackUrl() {
        if (downloadUrl === "")
            return ""
        const at = downloadUrl.indexOf("/api/v1/")
        if (at < 0)
            return ""
        return downloadUrl.substring(0, at) + "/sessions/" + encodeURIComponent(sessionId) + "/playback"
    }

    function openInBrowser() {
        const url = webPlaybackUrl()
        if (url !== "")
            Qt.openUrlExternally(url)
    }

    // Asks where to save; the download itself carries the sign-in, so it is
    // the program's, not the browser's.
    function downloadToDisk() {
        if (downloadUrl === "" || _downloading)
            return
        saveDialog.selectedFile = saveDialog.currentFolder + "/" + _suggestedName()
        saveDialog.open()
    }

    function saveTo(fileUrl) {
        if (!_model || sessionId === "" || _downloading)
            return
        _outcome = ""
        _outcomeFailed = false
        _savingSession = sessionId
        _model.downloadTo(sessionId, String(fileUrl))
    }

    function _suggestedName() {
        const safe = sessionId.replace(/[^A-Za-z0-9._-]/g, "_").replace(/^\.+/, "")
        return "recording-" + (safe !== "" ? safe : "session") + ".bin"
    }

    width: 520
    height: 320
    minimumWidth: 480
    minimumHeight: 280
    visible: false
    color: NRThemeManager.surface
    flags: Qt.Window | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    title: qsTr("Recording") + " \u2014 " + (deviceLabel !== "" ? deviceLabel : sessionId.substring(0, 8))

    onSessionIdChanged: {
        _outcome = ""
        _outcomeFailed = false
    }

    component OutlineButton: Rectangle {
        id: ob
        property string label: ""
        property bool active: true
        signal activated()

        radius: 6
        opacity: active ? 1.0 : 0.4
        color: active && obMouse.containsMouse ? NRThemeManager.surfaceHover : "transparent"
        border.width: 1
        border.color: NRThemeManager.border
        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.onPressAction: if (active) activated()

        Text {
            anchors.centerIn: parent
            text: ob.label
            color: NRThemeManager.textPrimary
            font.family: NRThemeManager.fontFamily
            font.pixelSize: 13
            textFormat: Text.PlainText
            Accessible.ignored: true
        }
        MouseArea {
            id: obMouse
            anchors.fill: parent
            enabled: ob.active
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: ob.activated()
        }
    }

    component FactLine: RowLayout {
        property string label: ""
        property string value: ""
        property string family: NRThemeManager.fontFamily
        property color tone: NRThemeManager.textSecondary
        property string valueName: ""

        Layout.fillWidth: true
        spacing: 0

        Text {
            Layout.preferredWidth: 70
            text: parent.label
            color: NRThemeManager.textMuted
            font.family: NRThemeManager.fontFamily
            font.pixelSize: 12
            textFormat: Text.PlainText
            Accessible.ignored: true
        }
        Text {
            objectName: parent.valueName
            Layout.fillWidth: true
            text: parent.value
            color: parent.tone
            font.family: parent.family
            font.pixelSize: 12
            elide: Text.ElideRight
            textFormat: Text.PlainText
            Accessible.role: Accessible.StaticText
            Accessible.name: parent.label + " " + text
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        Text {
            text: qsTr("Session Recording")
            color: NRThemeManager.textPrimary
            font.family: NRThemeManager.fontFamily
            font.pixelSize: 18
            font.bold: true
            textFormat: Text.PlainText
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            Layout.fillWidth: true
            text: qsTr("Recording binary uses the Norvik JPEG-stream format. Use Open Player to view in the web console, or Download to save the raw binary for archival.")
            color: NRThemeManager.textSecondary
            font.family: NRThemeManager.fontFamily
            font.pixelSize: 12
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 80
            radius: 8
            color: NRThemeManager.pageBg
            border.width: 1
            border.color: NRThemeManager.border

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 12
                spacing: 4

                FactLine {
                    label: qsTr("Device")
                    valueName: "deviceValue"
                    value: win.deviceLabel !== "" ? win.deviceLabel : "-"
                    tone: NRThemeManager.textPrimary
                }
                FactLine {
                    label: qsTr("Session")
                    valueName: "sessionValue"
                    value: win.sessionId
                    family: NRThemeManager.monoFontFamily
                }
                FactLine {
                    label: qsTr("URL")
                    valueName: "urlValue"
                    value: win.downloadUrl !== "" ? win.downloadUrl : "-"
                    family: NRThemeManager.monoFontFamily
                }
            }
        }

        Text {
            objectName: "downloadOutcome"
            Layout.fillWidth: true
            visible: win._outcome !== ""
            text: win._outcome
            color: win._outcomeFailed ? NRThemeManager.safetyStop : NRThemeManager.safetyRun
            font.family: NRThemeManager.fontFamily
            font.pixelSize: 12
            elide: Text.ElideMiddle
            textFormat: Text.PlainText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            OutlineButton {
                objectName: "closeButton"
                Layout.preferredWidth: 80
                Layout.preferredHeight: 36
                label: qsTr("Close")
                onActivated: win.close()
            }
            Item { Layout.fillWidth: true }
            OutlineButton {
                objectName: "downloadButton"
                Layout.preferredWidth: 110
                Layout.preferredHeight: 36
                label: win._downloading ? qsTr("Downloading\u2026") : qsTr("Download")
                active: win.downloadUrl !== "" && !win._downloading
                onActivated: win.downloadToDisk()
            }
            Rectangle {
                id: playerButton
                objectName: "openPlayerButton"
                readonly property bool active: win.webPlaybackUrl() !== ""
                Layout.preferredWidth: 130
                Layout.preferredHeight: 36
                radius: 6
                opacity: active ? 1.0 : 0.4
                color: active && playerMouse.containsMouse ? Qt.darker(NRThemeManager.norvikRed, 1.1) : NRThemeManager.norvikRed
                Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Open Player")
                Accessible.onPressAction: if (active) win.openInBrowser()

                Text {
                    anchors.centerIn: parent
                    text: qsTr("Open Player")
                    color: "#FFFFFF"
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    textFormat: Text.PlainText
                    Accessible.ignored: true
                }
                MouseArea {
                    id: playerMouse
                    anchors.fill: parent
                    enabled: playerButton.active
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: win.openInBrowser()
                }
            }
        }
    }

    FileDialog {
        id: saveDialog
        objectName: "saveRecordingDialog"
        title: qsTr("Save Recording")
        fileMode: FileDialog.SaveFile
        acceptLabel: qsTr("Save")
        currentFolder: Platform.StandardPaths.writableLocation(Platform.StandardPaths.DownloadLocation)
        onAccepted: win.saveTo(selectedFile)
    }

    Connections {
        target: win._model
        function onDownloadFinished(sessionId, filePath) {
            if (sessionId !== win._savingSession)
                return
            win._savingSession = ""
            if (sessionId !== win.sessionId)
                return
            win._outcomeFailed = false
            win._outcome = qsTr("Saved to %1").arg(filePath)
        }
        function onDownloadFailed(sessionId, reason) {
            if (sessionId !== win._savingSession)
                return
            win._savingSession = ""
            if (sessionId !== win.sessionId)
                return
            win._outcomeFailed = true
            win._outcome = qsTr("Could not download the recording. %1").arg(reason)
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Norvik.Tessel
import "NRTime.js" as NRTime

// Asks the person at this PC whether an organisation may add it to its
// devices: the oldest waiting claim first, the next once that one is
// answered. Shows and hides itself from the claims the program holds; a
// window of its own with no transient parent, so that it shows while the
// main window sits in the notification area.
Window {
    id: root

    readonly property var _app: typeof tesselApp !== "undefined" && tesselApp ? tesselApp : null
    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null

    readonly property var claims: _app ? _app.pendingClaims : []
    readonly property var claim: claims.length > 0 ? claims[0] : null
    readonly property string deviceId: claim && claim.deviceId ? claim.deviceId : ""
    readonly property string organization: claim && claim.organization ? claim.organization : qsTr("알 수 없는 조직")
    property string answered: ""
    property bool armed: false
    // While this PC serves a remote connection, input may come from its far
    // end: turning a claim down stays possible, accepting does not.
    readonly property bool acceptAllowed: _app ? _app.claimAcceptAllowed === true : false
    readonly property bool _buttonsLive: armed && answered !== deviceId

    function answer(accept) {
        if (!armed || deviceId === "" || answered === deviceId || !_app)
            return
        if (accept && !acceptAllowed)
            return
        answered = deviceId
        _app.answerClaim(deviceId, accept)
    }

    onDeviceIdChanged: {
        armed = false
        answered = ""
        armTimer.restart()
    }

    title: qsTr("이 PC 추가 요청")
    width: 440
    height: column.implicitHeight + 48
    flags: Qt.Window | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    transientParent: null
    visible: deviceId !== ""
    color: _theme ? _theme.surface : "transparent"
    x: Screen.virtualX + Math.round((Screen.width - width) / 2)
    y: Screen.virtualY + Math.round((Screen.height - height) / 3)

    NRStandaloneWindow { window: root }

    Timer {
        id: armTimer
        interval: 800
        onTriggered: root.armed = true
    }

    Connections {
        target: root._app
        function onClaimAnswerFailed(failedId) {
            if (failedId === root.answered)
                root.answered = ""
        }
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 24
        spacing: 16

        Text {
            objectName: "claimRequestTitle"
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: qsTr("%1 조직이 이 PC를 추가하려고 합니다").arg(root.organization)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 16
            font.bold: true
            font.family: root._theme ? root._theme.fontFamily : ""
            color: root._theme ? root._theme.textPrimary : "transparent"
        }
        Text {
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: qsTr("수락하면 이 조직이 이 PC에 원격 연결과 관리를 요청할 수 있습니다. 모르는 조직이면 거절하세요.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 14
            font.family: root._theme ? root._theme.fontFamily : ""
            color: root._theme ? root._theme.textSecondary : "transparent"
        }
        GridLayout {
            Layout.fillWidth: true
            columns: 2
            columnSpacing: 12
            rowSpacing: 6

            Text {
                text: qsTr("요청한 사람")
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.family: root._theme ? root._theme.fontFamily : ""
                color: root._theme ? root._theme.textMuted : "transparent"
            }
            Text {
                objectName: "claimRequestBy"
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: root.claim && root.claim.claimedBy ? root.claim.claimedBy : qsTr("알 수 없음")
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 14
                font.family: root._theme ? root._theme.fontFamily : ""
                color: root._theme ? root._theme.textPrimary : "transparent"
            }
            Text {
                text: qsTr("요청 시각")
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.family: root._theme ? root._theme.fontFamily : ""
                color: root._theme ? root._theme.textMuted : "transparent"
            }
            Text {
                objectName: "claimRequestAt"
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: root.claim ? NRTime.operationalTime(root.claim.claimedAt) : "-"
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 14
                font.family: root._theme ? root._theme.monoFontFamily : ""
                color: root._theme ? root._theme.textPrimary : "transparent"
            }
        }
        Text {
            objectName: "claimRequestRemoteNote"
            Layout.fillWidth: true
            visible: !root.acceptAllowed
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: qsTr("원격 연결이 열려 있는 동안에는 수락할 수 없습니다. 연결이 끝난 뒤 수락하세요.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            font.family: root._theme ? root._theme.fontFamily : ""
            color: root._theme ? root._theme.safetyWarning : "transparent"
        }
        Text {
            objectName: "claimRequestQueue"
            Layout.fillWidth: true
            visible: root.claims.length > 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: qsTr("대기 중인 요청이 %1건 더 있습니다.").arg(root.claims.length - 1)
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.family: root._theme ? root._theme.fontFamily : ""
            color: root._theme ? root._theme.textMuted : "transparent"
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            Rectangle {
                id: rejectButton
                objectName: "claimRequestReject"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.preferredHeight: 40
                radius: 6
                enabled: root._buttonsLive
                color: !root._theme ? "transparent"
                     : rejectArea.containsMouse || rejectArea.pressed ? root._theme.border : root._theme.surfaceHover
                border.width: 1
                border.color: root._theme ? root._theme.border : "transparent"
                Text {
                    anchors.centerIn: parent
                    text: qsTr("거절")
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    font.family: root._theme ? root._theme.fontFamily : ""
                    color: root._theme ? root._theme.textPrimary : "transparent"
                }
                MouseArea {
                    id: rejectArea
                    objectName: "claimRequestRejectArea"
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: rejectButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("이 PC 추가 요청 거절")
                    Accessible.onPressAction: root.answer(false)
                    onClicked: root.answer(false)
                }
            }
            Rectangle {
                id: acceptButton
                objectName: "claimRequestAccept"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.preferredHeight: 40
                radius: 6
                enabled: root._buttonsLive && root.acceptAllowed
                opacity: enabled ? 1.0 : 0.5
                color: !root._theme ? "transparent"
                     : acceptArea.containsMouse || acceptArea.pressed ? Qt.darker(root._theme.safetyRun, 1.1)
                     : root._theme.safetyRun
                Text {
                    anchors.centerIn: parent
                    text: qsTr("수락")
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    font.family: root._theme ? root._theme.fontFamily : ""
                    color: root._theme ? root._theme.textPrimary : "transparent"
                }
                MouseArea {
                    id: acceptArea
                    objectName: "claimRequestAcceptArea"
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: acceptButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("이 PC 추가 요청 수락")
                    Accessible.onPressAction: root.answer(true)
                    onClicked: root.answer(true)
                }
            }
        }
    }

    // The outline over the whole window.
    Rectangle {
        anchors.fill: parent
        color: "transparent"
        radius: 8
        border.width: 1
        border.color: root._theme ? root._theme.border : "transparent"
    }
}

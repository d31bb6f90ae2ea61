import QtQuick
import Norvik.Ui

// The browser sign-in of the sign-in dialog, the only way in on a hosted
// server: its button, the keep-signed-in choice and a hint follow the flow's
// state; a failure shows the reason in a pill.
Column {
    id: block
    objectName: "ssoBlock"

    readonly property var _app: typeof tesselApp !== "undefined" ? tesselApp : null
    readonly property string _state: _app ? _app.ssoState : ""
    readonly property bool _busy: _state === "awaitingBrowser" || _state === "exchanging"
    readonly property bool _failed: _state === "failed"
    readonly property alias ssoKeepSignedIn: ssoKeepCheckbox
    readonly property alias ssoBtn: ssoBtn

    spacing: 10

    SignInButton {
        id: ssoBtn
        objectName: "ssoBtn"
        readonly property string label: block._state === "awaitingBrowser" ? qsTr("Waiting for browser…")
                                      : block._state === "exchanging" ? qsTr("Verifying sign-in…")
                                      : block._failed ? qsTr("Try sign-in again")
                                      : qsTr("Norvik Single Sign-On")
        height: 44
        text: label
        busy: block._busy
        busyOpacity: 0.85
        spinnerSpacing: 10
        labelSize: 14
        labelWeight: Font.Bold
        focusBorder: false
        activeFocusOnTab: false
        onActivated: if (block._app) block._app.startSsoFlow(ssoKeepCheckbox.checked)
    }

    Row {
        id: keepRow
        objectName: "ssoKeepRow"
        width: parent.width
        spacing: 8
        visible: !block._busy
        topPadding: 4

        SignInCheckBox {
            id: ssoKeepCheckbox
            objectName: "ssoKeepCheckbox"
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            focusable: false
            checked: true
            name: qsTr("자동 로그인")
            border.width: 1.5
            border.color: checked ? NRThemeManager.norvikRed : NRThemeManager.border
            onToggled: checked = !checked
        }
        ScreenText {
            id: keepLabel
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("자동 로그인")
            color: NRThemeManager.textSecondary
            font.pixelSize: 12
            Accessible.ignored: true
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: ssoKeepCheckbox.checked = !ssoKeepCheckbox.checked
            }
        }
        Item {
            width: parent.width - ssoKeepCheckbox.width - keepLabel.width - keepNote.width - 24
            height: 1
        }
        ScreenText {
            id: keepNote
            objectName: "ssoKeepNote"
            anchors.verticalCenter: parent.verticalCenter
            text: ssoKeepCheckbox.checked ? qsTr("7일 유지") : qsTr("이번 세션만")
            color: NRThemeManager.textMuted
            font.pixelSize: 12
        }
    }

    Rectangle {
        id: backBtn
        objectName: "ssoBackBtn"
        width: parent.width
        height: 38
        radius: 6
        visible: block._busy
        border.width: 1
        border.color: NRThemeManager.border
        color: backMouse.pressed ? Qt.darker(NRThemeManager.surface, 1.2)
             : backMouse.containsMouse ? Qt.darker(NRThemeManager.surface, 1.1) : "transparent"
        Behavior on color { ColorAnimation { duration: 150 } }
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("← Back")
        Accessible.onPressAction: if (block._app) block._app.cancelSsoFlow()

        ScreenText {
            anchors.centerIn: parent
            text: qsTr("← Back")
            color: NRThemeManager.textSecondary
            font.weight: Font.Medium
            Accessible.ignored: true
        }
        MouseArea {
            id: backMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: if (block._app) block._app.cancelSsoFlow()
        }
    }

    Rectangle {
        objectName: "ssoErrorPill"
        width: parent.width
        height: pillText.implicitHeight + 16
        radius: 6
        visible: block._failed && block._app !== null && block._app.loginError !== ""
        color: Qt.rgba(NRThemeManager.safetyStop.r, NRThemeManager.safetyStop.g, NRThemeManager.safetyStop.b, 0.1)
        border.width: 1
        border.color: Qt.rgba(NRThemeManager.safetyStop.r, NRThemeManager.safetyStop.g, NRThemeManager.safetyStop.b, 0.3)
        ScreenText {
            id: pillText
            anchors.fill: parent
            anchors.margins: 8
            text: block._app ? block._app.loginError : ""
            color: NRThemeManager.safetyStop
            font.pixelSize: 12
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    ScreenText {
        objectName: "ssoHint"
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        color: NRThemeManager.textSecondary
        font.pixelSize: 12
        text: block._state === "awaitingBrowser"
              ? qsTr("Complete sign-in in the browser tab that just opened. This window updates automatically when you're done.")
              : block._state === "exchanging" ? qsTr("Almost there — exchanging tokens with the server.")
              : block._failed ? qsTr("If the browser opened but didn't return, close it and click above to retry.")
              : qsTr("A browser will open. Sign in there; the app finishes the rest automatically.")
    }
}

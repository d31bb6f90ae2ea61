import QtQuick

// Step 3 of the sign-in dialog: the one-time code of an account with
// two-factor sign-in (or one of its recovery codes, typed into the same field).
Column {
    id: step
    objectName: "step3"

    property var auth: null
    property string errorMessage: ""
    readonly property bool _verifying: auth !== null && auth.isVerifying
    readonly property alias totpField: codeBox.field

    signal backRequested()
    signal verifyRequested()

    spacing: 6

    SignInLink {
        objectName: "backFromCode"
        text: qsTr("← ") + qsTr("Back")
        onClicked: step.backRequested()
    }
    Item { width: 1; height: 8 }
    ScreenText { text: qsTr("2단계 인증 코드"); color: NRThemeManager.textSecondary }
    ScreenText {
        width: parent.width
        text: qsTr("Authenticator 앱의 6자리 코드를 입력하세요")
        color: NRThemeManager.textMuted
        font.pixelSize: 12
        wrapMode: Text.WordWrap
    }
    SignInInputBox {
        id: codeBox
        height: 44
        fieldName: "totpField"
        placeholder: "000000"
        fieldEnabled: !step._verifying
        accessibleName: qsTr("2단계 인증 코드")
        field.horizontalAlignment: TextInput.AlignHCenter
        field.font.family: NRThemeManager.monoFontFamily
        field.font.pixelSize: 18
        field.font.letterSpacing: 4
        field.maximumLength: 8
        // Hints only: a recovery code has letters and must still go in.
        field.inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
        onAccepted: step.verifyRequested()
    }
    SignInErrorLine {
        objectName: "totpErrorText"
        text: step.errorMessage
    }
    Item { width: 1; height: 4 }
    SignInButton {
        objectName: "verifyBtn"
        text: qsTr("인증")
        busyText: qsTr("확인 중...")
        busy: step._verifying
        showSpinner: false
        busyCursor: false
        focusBorder: false
        onActivated: step.verifyRequested()
    }
    Item { width: 1; height: 4 }
    SignInLink {
        objectName: "recoveryLink"
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("복구 코드 사용")
        onClicked: {
            step.totpField.text = ""
            step.totpField.forceActiveFocus()
        }
    }
}

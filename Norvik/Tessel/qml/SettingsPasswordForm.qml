import QtQuick
import Norvik.Ui

// The account card's password change: current, new and repeated password,
// the mismatch, error and success lines, Cancel and Save.
Column {
    id: form
    objectName: "passwordForm"

    property bool busy: false
    readonly property var _settings: typeof settingsManager !== "undefined" ? settingsManager : null
    readonly property alias currentPwField: currentBox.field
    readonly property alias newPwField: newBox.field
    readonly property alias confirmPwField: confirmBox.field
    readonly property alias pwMismatchError: pwMismatchError

    signal saveRequested()
    signal cancelRequested()

    spacing: 12

    Rectangle { width: parent.width; height: 1; color: NRThemeManager.border }

    Column {
        width: parent.width
        spacing: 6
        ScreenText { text: qsTr("Current Password"); color: NRThemeManager.textSecondary }
        SignInInputBox {
            id: currentBox
            width: Math.min(320, parent.width)
            colorDuration: 200
            colorEasing: Easing.OutCubic
            fieldName: "currentPwField"
            placeholder: qsTr("Current Password")
            accessibleName: qsTr("Current Password")
            echoMode: TextInput.Password
        }
    }
    Column {
        width: parent.width
        spacing: 6
        ScreenText { text: qsTr("New Password"); color: NRThemeManager.textSecondary }
        SignInInputBox {
            id: newBox
            width: Math.min(320, parent.width)
            colorDuration: 200
            colorEasing: Easing.OutCubic
            fieldName: "newPwField"
            placeholder: qsTr("New Password")
            accessibleName: qsTr("New Password")
            echoMode: TextInput.Password
        }
    }
    Column {
        width: parent.width
        spacing: 6
        ScreenText { text: qsTr("Confirm Password"); color: NRThemeManager.textSecondary }
        SignInInputBox {
            id: confirmBox
            width: Math.min(320, parent.width)
            colorDuration: 200
            colorEasing: Easing.OutCubic
            fieldName: "confirmPwField"
            placeholder: qsTr("Confirm Password")
            accessibleName: qsTr("Confirm Password")
            echoMode: TextInput.Password
        }
    }

    ScreenText {
        id: pwMismatchError
        objectName: "pwMismatchError"
        visible: false
        text: qsTr("Passwords do not match")
        color: NRThemeManager.safetyStop
        font.pixelSize: 12
    }
    ScreenText {
        objectName: "pwErrorLine"
        width: parent.width
        visible: text !== ""
        text: form._settings ? form._settings.errorMessage : ""
        color: NRThemeManager.safetyStop
        font.pixelSize: 12
        wrapMode: Text.WordWrap
    }
    ScreenText {
        objectName: "pwSuccessLine"
        width: parent.width
        visible: text !== ""
        text: form._settings ? form._settings.successMessage : ""
        color: NRThemeManager.safetyRun
        font.pixelSize: 12
        wrapMode: Text.WordWrap
    }

    Row {
        spacing: 12
        Rectangle {
            objectName: "pwCancelButton"
            width: 80
            height: 36
            radius: 6
            color: cancelMouse.containsMouse ? NRThemeManager.surfaceHover : "transparent"
            border.width: 1
            border.color: NRThemeManager.border
            Accessible.role: Accessible.Button
            Accessible.name: cancelLabel.text
            Accessible.onPressAction: form.cancelRequested()
            ScreenText {
                id: cancelLabel
                anchors.centerIn: parent
                text: qsTr("Cancel")
                Accessible.ignored: true
            }
            MouseArea {
                id: cancelMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: form.cancelRequested()
            }
        }
        Rectangle {
            objectName: "pwSaveButton"
            width: saveLabel.implicitWidth + 24
            height: 36
            radius: 6
            opacity: form.busy ? 0.7 : 1
            color: saveMouse.containsMouse ? NRThemeManager.norvikRedLight : NRThemeManager.norvikRed
            Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
            Accessible.role: Accessible.Button
            Accessible.name: saveLabel.text
            Accessible.onPressAction: if (!form.busy) form.saveRequested()
            Row {
                anchors.centerIn: parent
                spacing: 6
                NRLoadingSpinner {
                    anchors.verticalCenter: parent.verticalCenter
                    size: 14
                    color: "#FFFFFF"
                    visible: form.busy
                }
                Text {
                    id: saveLabel
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Save Password")
                    color: "#FFFFFF"
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    Accessible.ignored: true
                }
            }
            MouseArea {
                id: saveMouse
                anchors.fill: parent
                hoverEnabled: true
                enabled: !form.busy
                cursorShape: Qt.PointingHandCursor
                onClicked: form.saveRequested()
            }
        }
    }
}

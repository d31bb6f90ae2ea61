import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A list that could not be fetched: said so, with the reason and a retry, so
// that a failure never reads as an empty list.
ColumnLayout {
    id: root

    property string message: ""
    signal retryRequested()

    visible: message.length > 0
    spacing: 12

    Text {
        objectName: "loadErrorTitle"
        Layout.alignment: Qt.AlignHCenter
        text: qsTr("Could not load this list")
        color: NRThemeManager.safetyStop
        font.family: NRThemeManager.fontFamily
        font.pixelSize: 14
        font.weight: Font.Medium
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        objectName: "loadErrorMessage"
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: 480
        Layout.preferredWidth: Math.min(implicitWidth, 480)
        text: root.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        color: NRThemeManager.textMuted
        font.family: NRThemeManager.fontFamily
        font.pixelSize: 13
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Button {
        id: retryButton
        objectName: "loadErrorRetry"
        Layout.alignment: Qt.AlignHCenter
        text: qsTr("Retry")
        Accessible.name: text
        // A screen reader's press acts as a click (the toolkit's own press
        // does nothing).
        Accessible.onPressAction: if (retryButton.enabled) retryButton.clicked()
        onClicked: root.retryRequested()
    }
}

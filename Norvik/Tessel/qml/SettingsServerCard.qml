import QtQuick

// The settings page's Server Info card: server address, tenant and this PC's
// Connection ID with its copy button.
SettingsCard {
    id: section

    readonly property var _settings: typeof settingsManager !== "undefined" ? settingsManager : null
    property bool copyDone: false
    signal copyRequested()

    title: qsTr("Server Info")

    ScreenText { text: qsTr("Server URL"); color: NRThemeManager.textSecondary }
    Item { width: 1; height: 4 }
    ScreenText {
        objectName: "serverUrlValue"
        width: parent.width
        text: section._settings ? section._settings.serverUrl : ""
        font.family: NRThemeManager.monoFontFamily
        font.pixelSize: 14
        wrapMode: Text.WrapAnywhere
    }
    Item { width: 1; height: 16 }
    ScreenText { text: qsTr("Tenant ID"); color: NRThemeManager.textSecondary }
    Item { width: 1; height: 4 }
    ScreenText {
        objectName: "tenantIdValue"
        width: parent.width
        text: section._settings ? section._settings.tenantId : ""
        font.family: NRThemeManager.monoFontFamily
        font.pixelSize: 14
        wrapMode: Text.WrapAnywhere
    }
    Item { width: 1; height: 16 }
    ScreenText { text: qsTr("Connection ID"); color: NRThemeManager.textSecondary }
    Item { width: 1; height: 4 }
    Row {
        spacing: 8
        ScreenText {
            objectName: "connectionIdValue"
            anchors.verticalCenter: parent.verticalCenter
            text: section._settings && section._settings.connectionId !== "" ? section._settings.connectionId : "-"
            font.family: NRThemeManager.monoFontFamily
            font.pixelSize: 14
            font.weight: Font.Medium
        }
        Rectangle {
            id: copyButton
            objectName: "copyIdButton"
            anchors.verticalCenter: parent.verticalCenter
            width: 28
            height: 28
            radius: 4
            color: copyMouse.containsMouse ? NRThemeManager.surfaceHover : "transparent"
            Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Copy Connection ID")
            Accessible.onPressAction: section.copyRequested()
            Text {
                objectName: "copyGlyph"
                anchors.centerIn: parent
                text: section.copyDone ? "\u2713" : "\u2398"
                color: section.copyDone ? NRThemeManager.safetyRun : NRThemeManager.textMuted
                font.pixelSize: 14
                Accessible.ignored: true
            }
            MouseArea {
                id: copyMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: section.copyRequested()
            }
        }
    }
}

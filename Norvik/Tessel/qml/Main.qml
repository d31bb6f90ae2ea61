import QtQuick

// The first window: the program's status and version until the main window
// with its navigation and home screen takes its place.
Window {
    id: root

    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null

    width: 480
    height: 160
    visible: true
    title: "Norvik Tessel"
    color: _theme ? _theme.pageBg : "black"

    Column {
        anchors.centerIn: parent
        spacing: 8

        Text {
            objectName: "statusText"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            color: root._theme ? root._theme.textPrimary : "white"
            font.family: root._theme ? root._theme.fontFamily : ""
            textFormat: Text.PlainText
            text: typeof tesselApp !== "undefined" && tesselApp ? tesselApp.statusText : ""
        }
        Text {
            objectName: "appVersion"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            color: root._theme ? root._theme.textMuted : "gray"
            font.family: root._theme ? root._theme.fontFamily : ""
            textFormat: Text.PlainText
            text: typeof tesselApp !== "undefined" && tesselApp ? tesselApp.appVersion : ""
        }
    }
}

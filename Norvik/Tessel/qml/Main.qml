import QtQuick

// The first window: the program's status and version until the main window
// with its navigation and home screen takes its place.
Window {
    id: root
    width: 480
    height: 160
    visible: true
    title: "Norvik Tessel"
    color: "#18181B"

    Column {
        anchors.centerIn: parent
        spacing: 8

        Text {
            objectName: "statusText"
            color: "#FFFFFF"
            text: tesselApp ? tesselApp.statusText : ""
        }
        Text {
            objectName: "appVersion"
            color: "#71717A"
            text: tesselApp ? tesselApp.appVersion : ""
        }
    }
}

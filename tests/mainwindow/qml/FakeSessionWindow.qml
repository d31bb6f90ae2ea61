import QtQuick
import QtQuick.Window
import NorvikTest

// Stands in for the session window in the bookkeeping tests: a top-level
// window created with its session id.
Window {
    property string sessionId: ""
    width: 240
    height: 120
    title: "Session " + sessionId
    Component.onCompleted: MainWindowKit.windowsCreated += 1
}

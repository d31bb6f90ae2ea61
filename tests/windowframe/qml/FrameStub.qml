import QtQuick

// Stands in for a window's frameless helper: the same members, and a record
// of every call the title bar or the handles make.
QtObject {
    property bool windowActive: true
    property bool fullscreen: false
    property bool resizable: true
    property int titleBarHeight: 0
    property rect controlsRect: Qt.rect(0, 0, 0, 0)
    property rect maximizeButtonRect: Qt.rect(0, 0, 0, 0)
    property var calls: []

    function record(call) { calls = calls.concat([call]) }
    function names() { return calls.map(function(c) { return c[0] }) }

    function startDrag(x, y) { record(["startDrag", x, y]) }
    function updateDrag(x, y) { record(["updateDrag", x, y]) }
    function endDrag() { record(["endDrag"]) }
    function startResize(edge, x, y) { record(["startResize", edge, x, y]) }
    function updateResize(x, y) { record(["updateResize", x, y]) }
    function endResize() { record(["endResize"]) }
    function toggleFullscreen() { record(["toggleFullscreen"]) }
    function minimize() { record(["minimize"]) }
    function toggleMaximize() { record(["toggleMaximize"]) }
    function closeWindow() { record(["closeWindow"]) }
}

import QtQuick

// Eight grab handles along a frameless window's edges and corners; they pass
// raw pointer positions to the window's frameless helper, which applies the
// minimum size and keeps the window on the screen. Lay it over the whole
// window, above everything else.
Item {
    id: root

    property var frameless: null
    property int hitSize: 6

    readonly property bool _usable: !!frameless && frameless.resizable && !frameless.fullscreen

    z: 9999

    component ResizeHandleArea: Item {
        id: handle

        property int edge: 0
        property int cursor: Qt.ArrowCursor
        // Inline components do not see the file's ids; the overlay sets this.
        property var helper: null

        Accessible.role: Accessible.Grip

        MouseArea {
            objectName: "handleArea"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: handle.cursor
            onPressed: (mouse) => {
                if (!handle.helper)
                    return
                const p = mapToGlobal(mouse.x, mouse.y)
                handle.helper.startResize(handle.edge, p.x, p.y)
            }
            onPositionChanged: (mouse) => {
                if (!pressed || !handle.helper)
                    return
                const p = mapToGlobal(mouse.x, mouse.y)
                handle.helper.updateResize(p.x, p.y)
            }
            onReleased: if (handle.helper) handle.helper.endResize()
        }
    }

    ResizeHandleArea {
        objectName: "leftHandle"
        helper: root.frameless
        visible: root._usable
        edge: 1
        cursor: Qt.SizeHorCursor
        x: 0
        y: root.hitSize
        width: root.hitSize
        height: root.height - 2 * root.hitSize
        Accessible.name: qsTr("Resize from the left edge")
    }
    ResizeHandleArea {
        objectName: "rightHandle"
        helper: root.frameless
        visible: root._usable
        edge: 2
        cursor: Qt.SizeHorCursor
        x: root.width - root.hitSize
        y: root.hitSize
        width: root.hitSize
        height: root.height - 2 * root.hitSize
        Accessible.name: qsTr("Resize from the right edge")
    }
    ResizeHandleArea {
        objectName: "topHandle"
        helper: root.frameless
        visible: root._usable
        edge: 4
        cursor: Qt.SizeVerCursor
        x: root.hitSize
        y: 0
        width: root.width - 2 * root.hitSize
        height: root.hitSize
        Accessible.name: qsTr("Resize from the top edge")
    }
    ResizeHandleArea {
        objectName: "bottomHandle"
        helper: root.frameless
        visible: root._usable
        edge: 8
        cursor: Qt.SizeVerCursor
        x: root.hitSize
        y: root.height - root.hitSize
        width: root.width - 2 * root.hitSize
        height: root.hitSize
        Accessible.name: qsTr("Resize from the bottom edge")
    }
    ResizeHandleArea {
        objectName: "topLeftHandle"
        helper: root.frameless
        visible: root._usable
        edge: 5
        cursor: Qt.SizeFDiagCursor
        x: 0
        y: 0
        width: root.hitSize
        height: root.hitSize
        Accessible.name: qsTr("Resize from the top-left corner")
    }
    ResizeHandleArea {
        objectName: "topRightHandle"
        helper: root.frameless
        visible: root._usable
        edge: 6
        cursor: Qt.SizeBDiagCursor
        x: root.width - root.hitSize
        y: 0
        width: root.hitSize
        height: root.hitSize
        Accessible.name: qsTr("Resize from the top-right corner")
    }
    ResizeHandleArea {
        objectName: "bottomLeftHandle"
        helper: root.frameless
        visible: root._usable
        edge: 9
        cursor: Qt.SizeBDiagCursor
        x: 0
        y: root.height - root.hitSize
        width: root.hitSize
        height: root.hitSize
        Accessible.name: qsTr("Resize from the bottom-left corner")
    }
    ResizeHandleArea {
        objectName: "bottomRightHandle"
        helper: root.frameless
        visible: root._usable
        edge: 10
        cursor: Qt.SizeFDiagCursor
        x: root.width - root.hitSize
        y: root.height - root.hitSize
        width: root.hitSize
        height: root.hitSize
        Accessible.name: qsTr("Resize from the bottom-right corner")
    }
}

import QtQuick
import QtTest
import Norvik.Ui

// NRWindowResizer: the eight handles' places, sizes and edge bits, when they
// show, and what a press, a move and a release on them call on the helper.
Item {
    id: stage
    width: 400
    height: 300

    Component {
        id: stubComponent
        FrameStub {}
    }
    Component {
        id: resizerComponent
        NRWindowResizer {
            anchors.fill: parent
        }
    }

    TestCase {
        id: test
        name: "NRWindowResizer"
        when: windowShown

        function handles(resizer) {
            const names = ["leftHandle", "rightHandle", "topHandle", "bottomHandle", "topLeftHandle",
                           "topRightHandle", "bottomLeftHandle", "bottomRightHandle"]
            return names.map(function(n) { return findChild(resizer, n) })
        }

        function test_layout_data() {
            return [
                { tag: "hitSize 6", hit: 6 },
                { tag: "hitSize 10", hit: 10 },
            ]
        }
        function test_layout(data) {
            const stub = createTemporaryObject(stubComponent, test)
            const resizer = createTemporaryObject(resizerComponent, stage, { frameless: stub, hitSize: data.hit })
            const s = data.hit
            const W = stage.width
            const H = stage.height
            compare(resizer.z, 9999)
            // name: x, y, width, height, edge, cursor
            const expected = {
                leftHandle: [0, s, s, H - 2 * s, 1, Qt.SizeHorCursor],
                rightHandle: [W - s, s, s, H - 2 * s, 2, Qt.SizeHorCursor],
                topHandle: [s, 0, W - 2 * s, s, 4, Qt.SizeVerCursor],
                bottomHandle: [s, H - s, W - 2 * s, s, 8, Qt.SizeVerCursor],
                topLeftHandle: [0, 0, s, s, 5, Qt.SizeFDiagCursor],
                topRightHandle: [W - s, 0, s, s, 6, Qt.SizeBDiagCursor],
                bottomLeftHandle: [0, H - s, s, s, 9, Qt.SizeBDiagCursor],
                bottomRightHandle: [W - s, H - s, s, s, 10, Qt.SizeFDiagCursor],
            }
            for (const name in expected) {
                const h = findChild(resizer, name)
                const e = expected[name]
                compare([h.x, h.y, h.width, h.height, h.edge, h.cursor], e, name)
                compare(h.visible, true, name)
                compare(h.Accessible.role, Accessible.Grip, name)
                verify(h.Accessible.name.length > 0, name)
            }
        }

        function test_visibility_data() {
            return [
                { tag: "no helper", helper: false, visible: false },
                { tag: "resizable", helper: true, resizable: true, fullscreen: false, visible: true },
                { tag: "not resizable", helper: true, resizable: false, fullscreen: false, visible: false },
                { tag: "fullscreen", helper: true, resizable: true, fullscreen: true, visible: false },
            ]
        }
        function test_visibility(data) {
            const stub = data.helper ? createTemporaryObject(stubComponent, test,
                                                             { resizable: data.resizable, fullscreen: data.fullscreen })
                                     : null
            const resizer = createTemporaryObject(resizerComponent, stage, { frameless: stub })
            for (const h of handles(resizer))
                compare(h.visible, data.visible, h.objectName)
            // A press where a hidden handle would be reaches nothing.
            mousePress(stage, 2, 150)
            mouseRelease(stage, 2, 150)
            if (stub)
                compare(stub.calls.length, data.visible ? 2 : 0)
        }

        function test_pressMoveRelease_data() {
            return [
                { tag: "left", x: 2, y: 150, edge: 1 },
                { tag: "right", x: 397, y: 150, edge: 2 },
                { tag: "top", x: 200, y: 2, edge: 4 },
                { tag: "bottom", x: 200, y: 297, edge: 8 },
                { tag: "top-left", x: 2, y: 2, edge: 5 },
                { tag: "top-right", x: 397, y: 2, edge: 6 },
                { tag: "bottom-left", x: 2, y: 297, edge: 9 },
                { tag: "bottom-right", x: 397, y: 297, edge: 10 },
            ]
        }
        function test_pressMoveRelease(data) {
            const stub = createTemporaryObject(stubComponent, test)
            createTemporaryObject(resizerComponent, stage, { frameless: stub })
            // Hovering without a press calls nothing.
            mouseMove(stage, data.x, data.y)
            mouseMove(stage, data.x + 1, data.y + 1)
            compare(stub.calls.length, 0)
            mousePress(stage, data.x, data.y)
            mouseMove(stage, data.x + 20, data.y + 10)
            mouseRelease(stage, data.x + 20, data.y + 10)
            const start = stage.mapToGlobal(data.x, data.y)
            const moved = stage.mapToGlobal(data.x + 20, data.y + 10)
            compare(stub.calls[0], ["startResize", data.edge, start.x, start.y])
            verify(stub.calls.some(function(c) {
                return c[0] === "updateResize" && c[1] === moved.x && c[2] === moved.y
            }), JSON.stringify(stub.calls))
            compare(stub.calls[stub.calls.length - 1], ["endResize"])
            // The middle of the window is not a handle.
            stub.calls = []
            mouseClick(stage, 200, 150)
            compare(stub.calls.length, 0)
        }
    }
}

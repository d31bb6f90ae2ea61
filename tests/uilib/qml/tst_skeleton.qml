import QtQuick
import QtTest
import Norvik.Ui

// NRSkeleton: the grid's geometry, the one sweep and when it runs, the
// highlight kept inside its bar, and a hidden skeleton and badge leaving
// their window idle.
Item {
    id: stage
    width: 700
    height: 420

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: skeletonComponent
        NRSkeleton {}
    }

    Component {
        id: idleWindowComponent
        Window {
            width: 640
            height: 320
            color: NRThemeManager.pageBg
            property alias holder: holder
            Item {
                id: holder
                anchors.fill: parent
                visible: false
                NRStatusBadge { status: "session" }
                NRSkeleton { y: 30; width: 600 }
            }
        }
    }

    SignalSpy {
        id: frameSpy
        signalName: "frameSwapped"
    }

    TestCase {
        name: "NRSkeleton"
        when: windowShown

        function cleanup() {
            NRThemeManager.darkMode = true
        }

        function create(properties) {
            const skeleton = createTemporaryObject(skeletonComponent, stage, properties)
            verify(skeleton)
            return skeleton
        }
        function bars(skeleton) {
            const found = []
            const walk = function(item) {
                for (let i = 0; i < item.children.length; ++i) {
                    const child = item.children[i]
                    if (child.objectName === "bar")
                        found.push(child)
                    walk(child)
                }
            }
            walk(skeleton)
            return found
        }
        function count(skeleton, name) {
            let n = 0
            const walk = function(item) {
                for (let i = 0; i < item.children.length; ++i) {
                    if (item.children[i].objectName === name)
                        ++n
                    walk(item.children[i])
                }
            }
            walk(skeleton)
            return n
        }

        function test_defaults() {
            const skeleton = create({})
            compare(skeleton.implicitWidth, 600)
            compare(skeleton.implicitHeight, 240)
            const all = bars(skeleton)
            compare(all.length, 20)
            compare(all[0].width, 135)
            compare(all[0].height, 16)
            compare(all[0].radius, 4)
            verify(all[0].clip)
            verify(Qt.colorEqual(all[0].color, NRThemeManager.surface))
            compare(count(skeleton, "separator"), 5)
        }

        function test_grid_data() {
            return [
                { tag: "one column", props: { columns: 1, width: 600 }, bars: 5, barWidth: 576, firstX: 12 },
                { tag: "no rows", props: { rows: 0, width: 600 }, bars: 0, separators: 0, height: 0 },
                { tag: "no columns", props: { columns: 0, width: 600 }, bars: 0, separators: 5 },
                { tag: "three at 400", props: { rows: 2, columns: 3, width: 400 }, bars: 6,
                  barWidth: (400 - 24 - 24) / 3, firstX: 12 },
                { tag: "tall rows", props: { rows: 3, rowHeight: 60, width: 600 }, bars: 12, height: 180 },
            ]
        }

        function test_grid(data) {
            const skeleton = create(data.props)
            const all = bars(skeleton)
            compare(all.length, data.bars)
            if (data.separators !== undefined)
                compare(count(skeleton, "separator"), data.separators)
            if (data.height !== undefined)
                compare(skeleton.implicitHeight, data.height)
            if (data.barWidth !== undefined) {
                for (const bar of all)
                    verify(Math.abs(bar.width - data.barWidth) < 1e-6, "bar width " + bar.width)
                compare(all[0].mapToItem(skeleton, 0, 0).x, data.firstX)
                // The last bar of a row ends 12 px before the row's end.
                const last = all[all.length - 1]
                verify(Math.abs(last.mapToItem(skeleton, last.width, 0).x - (skeleton.width - 12)) < 1e-6)
            }
            for (const bar of all) {
                const y = bar.mapToItem(skeleton, 0, 0).y % skeleton.rowHeight
                compare(y, (skeleton.rowHeight - 16) / 2)
            }
        }

        // A shorter item still draws all rows below its edge.
        function test_overflow() {
            const skeleton = create({ rows: 4, height: 50 })
            verify(!skeleton.clip)
            const all = bars(skeleton)
            compare(all.length, 16)
            verify(all[15].mapToItem(skeleton, 0, 0).y > 50)
        }

        function test_sweepRunsWhileShown() {
            const skeleton = create({})
            const sweep = findChild(skeleton, "sweep")
            verify(sweep.running)
            compare(sweep.duration, 1500)
            compare(sweep.easing.type, Easing.Linear)
            tryVerify(function() { return skeleton._shimmerX > 0.5 }, 3000)
            skeleton.visible = false
            verify(!sweep.running)
            const kept = skeleton._shimmerX
            wait(100)
            compare(skeleton._shimmerX, kept)
            skeleton.visible = true
            verify(sweep.running)
            verify(skeleton._shimmerX < -0.8, "restarted from the left: " + skeleton._shimmerX)
        }

        // Every highlight follows the one phase.
        function test_inStep() {
            const skeleton = create({ rows: 2, columns: 3 })
            const highlights = []
            for (const bar of bars(skeleton))
                highlights.push(findChild(bar, "highlight"))
            tryVerify(function() { return skeleton._shimmerX > 0 }, 3000)
            const phase = skeleton._shimmerX
            for (const h of highlights) {
                compare(h.width, h.parent.width * 0.6)
                verify(Math.abs(h.x - phase * h.parent.width) < 1e-6, "highlight at " + h.x)
                compare(h.x, highlights[0].x)
            }
        }

        // Outside a bar the page never shows the highlight: a thin strip just
        // above the bar is page colour in grabs taken across a whole sweep.
        function test_highlightStaysInBar() {
            NRThemeManager.darkMode = false
            const skeleton = create({ rows: 1, columns: 2, width: 600, y: 20 })
            const bar = bars(skeleton)[0]
            const top = bar.mapToItem(stage, 0, 0)
            for (let shot = 0; shot < 12; ++shot) {
                const image = grabImage(stage)
                for (let x = Math.floor(top.x); x < top.x + bar.width; x += 5) {
                    const above = image.pixel(x, Math.floor(top.y) - 2)
                    verify(Qt.colorEqual(above, NRThemeManager.pageBg), "above the bar at " + x + ": " + above)
                }
                wait(130)
            }
        }

        // The highlight is drawn in the bar: at some phase the middle of the
        // bar differs from its plain fill.
        function test_highlightDrawn() {
            const skeleton = create({ rows: 1, columns: 1, width: 600 })
            const bar = bars(skeleton)[0]
            const surface = NRThemeManager.surface
            tryVerify(function() {
                const at = bar.mapToItem(stage, bar.width / 2, 8)
                const p = grabImage(stage).pixel(Math.floor(at.x), Math.floor(at.y))
                return Math.abs(p.r - surface.r) + Math.abs(p.g - surface.g) + Math.abs(p.b - surface.b) > 3 / 255
            }, 5000, "no highlight seen in the bar")
        }

        function test_followsTheme() {
            const skeleton = create({})
            const bar = bars(skeleton)[0]
            NRThemeManager.darkMode = false
            verify(Qt.colorEqual(bar.color, NRThemeManager.surface))
        }

        // A window holding only a hidden "session" badge and a hidden skeleton
        // draws nothing more once it has settled; shown, they keep it busy.
        function test_hiddenLeavesWindowIdle() {
            const window = createTemporaryObject(idleWindowComponent, stage)
            window.show()
            frameSpy.target = window
            tryVerify(function() { return frameSpy.count > 0 }, 5000)
            wait(300)
            frameSpy.clear()
            wait(1000)
            compare(frameSpy.count, 0)
            window.holder.visible = true
            tryVerify(function() { return frameSpy.count > 5 }, 5000)
        }
    }
}

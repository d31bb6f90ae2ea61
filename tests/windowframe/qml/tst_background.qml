import QtQuick
import QtTest
import Norvik.Ui

// NRCircuitRelayBg: what each intensity builds, the clock and the sign-in
// effects stepped tick by tick, the idle stop and its wake-ups, the paint
// gate (never more than one paint ahead of the screen, and the picture keeps
// moving), and a node and a grid crossing as drawn.
Item {
    id: stage
    width: 400
    height: 300

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }
    // A hidden holder: its backgrounds do not run their render timer, so a
    // test steps their clock alone.
    Item {
        id: hidden
        visible: false
        width: 400
        height: 300
    }

    Component {
        id: bgComponent
        NRCircuitRelayBg {
            width: 400
            height: 300
        }
    }

    TestCase {
        id: test
        name: "NRCircuitRelayBg"
        when: windowShown

        function cleanup() {
            NRThemeManager.darkMode = true
        }

        function labels(bg) {
            return bg._d.drawnNodes.map(function(i) { return bg._d.nodeDefs[i].label })
        }

        function test_intensity_data() {
            const high = ["Relay", "PC-A", "PC-B", "PC-C", "Console-A", "Console-B", "Console-C"]
            const full = ["Relay", "PC-A", "PC-B", "PC-C", "PC-D", "Console-A", "Console-B", "Console-C", "Console-D"]
            return [
                { tag: "full", nodes: full, links: 16, packets: 16, speed: 1.4, particles: 30, grid: true },
                { tag: "high", nodes: high, links: 12, packets: 10, speed: 1.0, particles: 20, grid: true },
                { tag: "low", nodes: [], links: 0, packets: 4, speed: 0.5, particles: 10, grid: true },
                { tag: "minimal", nodes: [], links: 0, packets: 0, speed: 0, particles: 5, grid: true },
                { tag: "unknown", nodes: [], links: 0, packets: 0, speed: 0, particles: 0, grid: true },
            ]
        }
        function test_intensity(data) {
            const bg = createTemporaryObject(bgComponent, hidden, { intensity: data.tag })
            compare(labels(bg), data.nodes)
            compare(bg._d.drawnPaths.length, data.links)
            compare(bg._d.showGrid, data.grid)
            compare(bg._d.packets.length, data.packets)
            compare(bg._d.ambient.length, data.particles)
            const links = Math.max(1, data.links)
            for (let i = 0; i < bg._d.packets.length; ++i) {
                const p = bg._d.packets[i]
                compare(p.pathIdx, data.links > 0 ? i % links : -1)
                verify(p.progress >= 0 && p.progress < 1)
                verify(p.speed >= data.speed * 0.7 - 1e-9 && p.speed <= data.speed * 1.3 + 1e-9, p.speed)
            }
            for (const a of bg._d.ambient) {
                verify(a.x >= 0 && a.x < 400 && a.y >= 0 && a.y < 300)
                verify(a.size >= 1 && a.size <= 2)
                verify(Math.abs(a.vx) <= 0.075 && Math.abs(a.vy) <= 0.075)
            }
            // Every drawn link joins two drawn nodes, in the table's order.
            let last = -1
            for (const i of bg._d.drawnPaths) {
                verify(i > last)
                last = i
                verify(bg._d.drawnNodes.indexOf(bg._d.pathDefs[i].from) >= 0)
                verify(bg._d.drawnNodes.indexOf(bg._d.pathDefs[i].to) >= 0)
            }
        }

        function test_none() {
            const bg = createTemporaryObject(bgComponent, stage, { intensity: "none", idleAfterMs: 200 })
            compare(bg.visible, false)
            compare(findChild(bg, "renderTimer").running, false)
            compare(findChild(bg, "idleTimer").running, false)
            const canvas = findChild(bg, "circuitCanvas")
            // No timer asks for a paint (the canvas may paint once by itself
            // as it becomes available, with nothing to draw).
            let requested = 0
            const count = function() { ++requested }
            canvas.paintPendingChanged.connect(count)
            wait(500)
            canvas.paintPendingChanged.disconnect(count)
            compare(requested, 0)
            compare(bg._d.time, 0)
            // Nothing shows over the page.
            const image = grabImage(stage)
            for (const p of [[40, 40], [200, 135], [60, 60]])
                verify(Qt.colorEqual(image.pixel(p[0], p[1]), NRThemeManager.pageBg), "at " + p)
            // Shown again: runs.
            bg.intensity = "low"
            compare(bg.visible, true)
            tryCompare(findChild(bg, "renderTimer"), "running", true)
        }

        // The clock adds 0.033 a tick, whatever time passed.
        function test_clock() {
            const bg = createTemporaryObject(bgComponent, hidden, { intensity: "high" })
            let t = 0
            for (let i = 0; i < 10; ++i) {
                bg.tick()
                t += 0.033
            }
            fuzzyCompare(bg._d.time, t, 1e-9)
            // Idle: the tick does nothing.
            bg.idle = true
            bg.tick()
            fuzzyCompare(bg._d.time, t, 1e-9)
        }

        function test_failure() {
            const bg = createTemporaryObject(bgComponent, hidden, { intensity: "high" })
            bg.loginState = "failure"
            compare(bg._d.failureTimer, 1.2)
            let left = 1.2
            let ticks = 0
            while (bg._d.failureTimer > 0) {
                bg.tick()
                left = Math.max(0, left - 0.033)
                ++ticks
                fuzzyCompare(bg._d.failureTimer, left, 1e-9)
                verify(ticks < 100)
            }
            compare(ticks, 37)
            // The same state again is no change: no new effect.
            bg.loginState = "failure"
            compare(bg._d.failureTimer, 0)
            bg.loginState = "idle"
            bg.loginState = "failure"
            compare(bg._d.failureTimer, 1.2)
        }

        // Phases 1, 2, 3 and back to 0 at 0.4, 0.8 and 1.2 s on the clock.
        function test_success() {
            const bg = createTemporaryObject(bgComponent, hidden, { intensity: "high" })
            bg.loginState = "success"
            compare(bg._d.successPhase, 1)
            compare(bg._d.successTimer, 0)
            const phases = []
            let timer = 0
            const expected = []
            let phase = 1
            for (let i = 0; i < 45; ++i) {
                bg.tick()
                timer += 0.033
                if (timer > 0.4 && phase === 1) phase = 2
                if (timer > 0.8 && phase === 2) phase = 3
                if (timer > 1.2) phase = 0
                expected.push(phase)
                phases.push(bg._d.successPhase)
            }
            compare(phases, expected)
            compare(phases.indexOf(2), 12)
            compare(phases.indexOf(3), 24)
            compare(phases.indexOf(0), 36)
        }

        function test_idle() {
            const bg = createTemporaryObject(bgComponent, stage, { intensity: "high", idleAfterMs: 200 })
            const render = findChild(bg, "renderTimer")
            const idleTimer = findChild(bg, "idleTimer")
            compare(idleTimer.interval, 200)
            tryCompare(bg, "idle", true, 3000)
            compare(render.running, false)
            compare(idleTimer.running, false)
            const frozen = bg._d.time
            wait(150)
            compare(bg._d.time, frozen)
            // The pointer over it wakes it, though it takes no input.
            mouseMove(stage, 100, 100)
            mouseMove(stage, 120, 110)
            compare(bg.idle, false)
            compare(render.running, true)
            tryCompare(bg, "idle", true, 3000)
            // A sign-in state change wakes it too.
            bg.loginState = "submitting"
            compare(bg.idle, false)
            tryCompare(bg, "idle", true, 3000)
            // Becoming visible wakes it.
            bg.intensity = "none"
            bg.intensity = "low"
            compare(bg.idle, false)
            // 0 never stops; max(1, ...) otherwise.
            bg.idleAfterMs = 0
            compare(idleTimer.running, false)
            wait(400)
            compare(bg.idle, false)
            bg.idleAfterMs = -5
            compare(idleTimer.interval, 1)
        }

        // At most one paint outstanding, and each requested paint arrives.
        function test_paintGate() {
            const bg = createTemporaryObject(bgComponent, stage, { intensity: "full", idleAfterMs: 0 })
            const canvas = findChild(bg, "circuitCanvas")
            compare(canvas.renderStrategy, Canvas.Threaded)
            let requested = 0
            let painted = 0
            let worst = 0
            const onPending = function() {
                if (canvas.paintPending)
                    ++requested
                else
                    ++painted
                worst = Math.max(worst, requested - painted)
            }
            canvas.paintPendingChanged.connect(onPending)
            const progress = bg._d.packets[0].progress
            tryVerify(function() { return painted >= 20 }, 30000, "painted " + painted + " of " + requested)
            canvas.paintPendingChanged.disconnect(onPending)
            verify(worst <= 1, "ahead by " + worst)
            verify(requested - painted <= 1)
            // The picture moves: packets go along as frames are painted.
            verify(bg._d.packets[0].progress !== progress)
        }

        function distance(a, b) {
            return Math.max(Math.abs(a.r - b.r), Math.abs(a.g - b.g), Math.abs(a.b - b.b))
        }

        // The relay's icon (three bars) and a grid crossing, as drawn.
        function test_pixels() {
            const bg = createTemporaryObject(bgComponent, stage, { intensity: "minimal", idleAfterMs: 0 })
            const canvas = findChild(bg, "circuitCanvas")
            let painted = 0
            const count = function() { ++painted }
            canvas.painted.connect(count)
            tryVerify(function() { return painted >= 3 }, 5000)
            waitForRendering(bg)
            let image = grabImage(stage)
            const ground = NRThemeManager.pageBg
            // A grid crossing differs from the ground; a cell's middle does not.
            verify(distance(image.pixel(40, 40), ground) > 1.5 / 255, "crossing " + image.pixel(40, 40))
            verify(distance(image.pixel(60, 60), ground) < 1.5 / 255, "cell " + image.pixel(60, 60))
            verify(distance(image.pixel(40, 60), ground) > 0.5 / 255, "line " + image.pixel(40, 60))

            bg.intensity = "high"
            // Packets parked mid-link, away from the relay.
            for (const p of bg._d.packets) {
                p.progress = 0.5
                p.speed = 0
            }
            const seen = painted
            tryVerify(function() { return painted >= seen + 3 }, 5000)
            waitForRendering(bg)
            image = grabImage(stage)
            canvas.painted.disconnect(count)
            // Relay at (200, 135): its top bar spans (195..205, 130..133).
            const icon = image.pixel(200, 131)
            verify(icon.r > 0.4 && icon.g > 0.4 && icon.b > 0.4, "relay icon " + icon)
            // Between its bars: the node's dark fill.
            const gap = image.pixel(200, 133)
            verify(gap.r < icon.r - 0.15, "between bars " + gap)
        }
    }
}

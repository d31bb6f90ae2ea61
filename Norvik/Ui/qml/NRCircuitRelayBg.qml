import QtQuick

// The animated background: a faint grid and a small network (a relay hub, PCs
// on the left, consoles on the right, dashed links with packets running along
// them, drifting particles). It reacts to the sign-in state and stops after a
// while without activity, so a window left in front with nobody at it keeps
// the processor quiet. Takes no input.
Item {
    id: root

    // "full", "high", "low", "minimal" or "none" (hidden, nothing runs).
    property string intensity: "low"
    // "idle", "focus", "submitting", "success" or "failure".
    property string loginState: "idle"
    // Milliseconds without activity before the animation stops; 0 never.
    property int idleAfterMs: 60000
    property bool idle: false

    function wake() {
        idle = false
        if (idleAfterMs > 0 && visible)
            idleTimer.restart()
    }

    // One step of the animation clock; the render timer calls it every 33 ms.
    function tick() {
        if (idle)
            return
        const d = _d
        d.time += 0.033
        if (d.failureTimer > 0)
            d.failureTimer = Math.max(0, d.failureTimer - 0.033)
        if (d.successPhase > 0) {
            d.successTimer += 0.033
            if (d.successTimer > 0.4 && d.successPhase === 1)
                d.successPhase = 2
            if (d.successTimer > 0.8 && d.successPhase === 2)
                d.successPhase = 3
            if (d.successTimer > 1.2)
                d.successPhase = 0
        }
        if (canvas.paintPending)
            return
        canvas.paintPending = true
        canvas.requestPaint()
    }

    visible: intensity !== "none"

    property QtObject _d: QtObject {
        property real time: 0
        property real failureTimer: 0
        property int successPhase: 0
        property real successTimer: 0

        readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null
        readonly property bool isDark: _theme ? _theme.darkMode : true
        readonly property color gridColor: isDark ? Qt.rgba(0.247, 0.247, 0.275, 0.12) : Qt.rgba(0.769, 0.769, 0.800, 0.15)
        readonly property color gridDotColor: isDark ? Qt.rgba(0.247, 0.247, 0.275, 0.25) : Qt.rgba(0.631, 0.631, 0.667, 0.15)
        readonly property color packetColor: _theme ? _theme.norvikRed : "transparent"
        readonly property color failureColor: _theme ? _theme.safetyStop : "transparent"
        readonly property real ambientAlpha: isDark ? 0.15 : 0.08
        readonly property color nodeFill: isDark ? Qt.rgba(0.094, 0.094, 0.106, 0.8) : Qt.rgba(1, 1, 1, 0.8)
        readonly property color nodeIcon: isDark ? Qt.rgba(1, 1, 1, 0.5) : Qt.rgba(0.035, 0.035, 0.043, 0.4)

        // What the intensity draws.
        readonly property var config: ({
            "full": { grid: true, nodes: 9, paths: true, packets: 16, speed: 1.4, ambient: 30 },
            "high": { grid: true, nodes: 7, paths: true, packets: 10, speed: 1.0, ambient: 20 },
            "low": { grid: true, nodes: 0, paths: false, packets: 4, speed: 0.5, ambient: 10 },
            "minimal": { grid: true, nodes: 0, paths: false, packets: 0, speed: 0, ambient: 5 }
        })[root.intensity] || { grid: root.intensity !== "none", nodes: 0, paths: false, packets: 0, speed: 0, ambient: 0 }
        readonly property bool showGrid: config.grid
        readonly property int nodeCount: config.nodes
        readonly property bool showPaths: config.paths
        readonly property int packetCount: config.packets
        readonly property real packetSpeed: config.speed
        readonly property int ambientCount: config.ambient

        // Positions are fractions of the item's size; "fullOnly" nodes show at "full" alone.
        readonly property var nodeDefs: [
            { label: "Relay", xr: 0.50, yr: 0.45, radius: 14, icon: "relay", fullOnly: false },
            { label: "PC-A", xr: 0.08, yr: 0.25, radius: 12, icon: "pc", fullOnly: false },
            { label: "PC-B", xr: 0.06, yr: 0.55, radius: 12, icon: "pc", fullOnly: false },
            { label: "PC-C", xr: 0.10, yr: 0.80, radius: 12, icon: "pc", fullOnly: false },
            { label: "PC-D", xr: 0.18, yr: 0.10, radius: 12, icon: "pc", fullOnly: true },
            { label: "Console-A", xr: 0.92, yr: 0.25, radius: 12, icon: "console", fullOnly: false },
            { label: "Console-B", xr: 0.94, yr: 0.55, radius: 12, icon: "console", fullOnly: false },
            { label: "Console-C", xr: 0.90, yr: 0.80, radius: 12, icon: "console", fullOnly: false },
            { label: "Console-D", xr: 0.82, yr: 0.10, radius: 12, icon: "console", fullOnly: true }
        ]
        // Every link once in each direction, by node index.
        readonly property var pathDefs: [
            { from: 1, to: 0 }, { from: 0, to: 1 }, { from: 2, to: 0 }, { from: 0, to: 2 },
            { from: 3, to: 0 }, { from: 0, to: 3 }, { from: 4, to: 0 }, { from: 0, to: 4 },
            { from: 0, to: 5 }, { from: 5, to: 0 }, { from: 0, to: 6 }, { from: 6, to: 0 },
            { from: 0, to: 7 }, { from: 7, to: 0 }, { from: 0, to: 8 }, { from: 8, to: 0 }
        ]
        // Indexes into nodeDefs and pathDefs of what this intensity draws.
        readonly property var drawnNodes: {
            const list = []
            for (let i = 0; i < nodeDefs.length; ++i) {
                if (nodeCount >= nodeDefs.length || (nodeCount > 0 && !nodeDefs[i].fullOnly))
                    list.push(i)
            }
            return list
        }
        readonly property var drawnPaths: {
            const list = []
            if (!showPaths)
                return list
            for (let i = 0; i < pathDefs.length; ++i) {
                if (drawnNodes.indexOf(pathDefs[i].from) >= 0 && drawnNodes.indexOf(pathDefs[i].to) >= 0)
                    list.push(i)
            }
            return list
        }

        property var packets: []
        property var ambient: []
    }

    function initPackets() {
        const d = _d
        const links = d.drawnPaths.length
        const p = Math.max(1, links)
        const list = []
        for (let i = 0; i < d.packetCount; ++i) {
            list.push({
                pathIdx: links > 0 ? i % p : -1,
                progress: Math.random(),
                speed: d.packetSpeed * (0.7 + Math.random() * 0.6)
            })
        }
        d.packets = list
    }

    function initAmbient(w, h) {
        const list = []
        for (let i = 0; i < _d.ambientCount; ++i) {
            list.push({
                x: Math.random() * w,
                y: Math.random() * h,
                vx: (Math.random() - 0.5) * 0.15,
                vy: (Math.random() - 0.5) * 0.15,
                size: 1 + Math.random(),
                phase: Math.random() * 2 * Math.PI
            })
        }
        _d.ambient = list
    }

    function bezierPt(t, p0, p1, p2, p3) {
        const u = 1 - t
        const a = u * u * u
        const b = 3 * u * u * t
        const c = 3 * u * t * t
        const e = t * t * t
        return { x: a * p0.x + b * p1.x + c * p2.x + e * p3.x, y: a * p0.y + b * p1.y + c * p2.y + e * p3.y }
    }

    // The curve of a link from node position a to node position b.
    function _curve(a, b) {
        const m = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 }
        return [a, { x: a.x + (m.x - a.x) * 0.6, y: a.y + (m.y - a.y) * 0.3 },
                { x: m.x + (b.x - m.x) * 0.4, y: m.y + (b.y - m.y) * 0.7 }, b]
    }

    function _alpha(c, a) {
        return Qt.rgba(c.r, c.g, c.b, a)
    }

    function _glow(ctx, x, y, radius, c, alpha) {
        const g = ctx.createRadialGradient(x, y, 0, x, y, radius)
        g.addColorStop(0, _alpha(c, alpha))
        g.addColorStop(1, _alpha(c, 0))
        ctx.fillStyle = g
        ctx.beginPath()
        ctx.arc(x, y, radius, 0, 2 * Math.PI)
        ctx.fill()
    }

    function _disc(ctx, x, y, radius, fill) {
        ctx.fillStyle = fill
        ctx.beginPath()
        ctx.arc(x, y, radius, 0, 2 * Math.PI)
        ctx.fill()
    }

    function _paint(ctx, w, h) {
        const d = _d
        const submitting = loginState === "submitting"
        const success = d.successPhase > 0
        const red = d.packetColor
        ctx.reset()
        ctx.clearRect(0, 0, w, h)

        if (d.showGrid) {
            ctx.strokeStyle = d.gridColor
            ctx.lineWidth = 0.5
            ctx.beginPath()
            for (let x = 0; x <= w; x += 40) {
                ctx.moveTo(x, 0)
                ctx.lineTo(x, h)
            }
            for (let y = 0; y <= h; y += 40) {
                ctx.moveTo(0, y)
                ctx.lineTo(w, y)
            }
            ctx.stroke()
            ctx.fillStyle = d.gridDotColor
            for (let x = 0; x <= w; x += 40) {
                for (let y = 0; y <= h; y += 40)
                    ctx.fillRect(x - 0.5, y - 0.5, 1, 1)
            }
        }

        // Node positions, shaken while a failure is fresh.
        const shake = d.failureTimer > 0.5 ? Math.sin((1.2 - d.failureTimer) * 30) * 4 * (d.failureTimer / 1.2) : 0
        const pos = {}
        for (const i of d.drawnNodes)
            pos[i] = { x: d.nodeDefs[i].xr * w + shake, y: d.nodeDefs[i].yr * h }

        const curves = []
        for (const i of d.drawnPaths)
            curves.push(_curve(pos[d.pathDefs[i].from], pos[d.pathDefs[i].to]))

        if (d.showPaths) {
            ctx.strokeStyle = _alpha(red, success ? 0.35 : submitting ? 0.15 : 0.08)
            ctx.lineWidth = success ? 2 : 1
            ctx.setLineDash(submitting ? [] : [8, 12])
            for (const c of curves) {
                ctx.beginPath()
                ctx.moveTo(c[0].x, c[0].y)
                ctx.bezierCurveTo(c[1].x, c[1].y, c[2].x, c[2].y, c[3].x, c[3].y)
                ctx.stroke()
            }
            ctx.setLineDash([])
        }

        for (const i of d.drawnNodes) {
            const node = d.nodeDefs[i]
            const p = pos[i]
            const r = node.radius
            let glow = 0.2 + 0.05 * Math.sin(2 * d.time + 10 * node.xr)
            if (submitting)
                glow = 0.3 + 0.1 * Math.sin(6 * d.time)
            if (d.successPhase >= 2)
                glow = 0.6
            _glow(ctx, p.x, p.y, 2.5 * r, red, glow * 0.3)
            ctx.beginPath()
            ctx.arc(p.x, p.y, r, 0, 2 * Math.PI)
            ctx.fillStyle = d.nodeFill
            ctx.fill()
            ctx.strokeStyle = _alpha(red, glow)
            ctx.lineWidth = 1.5
            ctx.stroke()
            ctx.fillStyle = d.nodeIcon
            if (node.icon === "relay") {
                ctx.fillRect(p.x - 5, p.y - 5, 10, 3)
                ctx.fillRect(p.x - 5, p.y - 1, 10, 3)
                ctx.fillRect(p.x - 5, p.y + 3, 10, 3)
            } else if (node.icon === "pc") {
                ctx.fillRect(p.x - 5, p.y - 4, 10, 7)
                ctx.fillRect(p.x - 2, p.y + 3, 4, 2)
            } else {
                ctx.fillRect(p.x - 6, p.y - 3, 12, 6)
                ctx.fillRect(p.x - 7, p.y + 3, 14, 1.5)
            }
        }

        const links = curves.length
        if (links > 0) {
            const factor = submitting ? 2.5 : d.successPhase === 3 ? 4 : 1
            for (const packet of d.packets) {
                packet.progress += packet.speed * 0.005 * factor
                if (packet.progress >= 1) {
                    packet.progress = 0
                    if (packet.pathIdx >= 0)
                        packet.pathIdx = (packet.pathIdx + 1) % links
                }
                if (d.failureTimer > 0.7 || packet.pathIdx < 0 || packet.pathIdx >= links)
                    continue
                const c = curves[packet.pathIdx]
                for (let i = 1; i <= 5; ++i) {
                    const t = packet.progress - 0.015 * i
                    if (t < 0)
                        break
                    const q = bezierPt(t, c[0], c[1], c[2], c[3])
                    _disc(ctx, q.x, q.y, 1.5, _alpha(red, (1 - i / 6) * 0.4))
                }
                const head = bezierPt(packet.progress, c[0], c[1], c[2], c[3])
                _disc(ctx, head.x, head.y, 3, red)
                _glow(ctx, head.x, head.y, 10, red, 0.5)
            }
        } else if (d.packetCount > 0 && d.ambient.length > 0) {
            for (let k = 0; k < d.packetCount; ++k) {
                const a = d.ambient[k % d.ambient.length]
                const x = a.x + 30 * Math.sin(2 * d.time + k)
                const y = a.y + 20 * Math.cos(1.5 * d.time + k)
                _disc(ctx, x, y, 2.5, red)
                _glow(ctx, x, y, 8, red, 0.4)
            }
        }

        for (const a of d.ambient) {
            a.x += a.vx
            a.y += a.vy
            a.phase += 0.015
            if (a.x < -10)
                a.x = w + 5
            else if (a.x > w + 10)
                a.x = -5
            if (a.y < -10)
                a.y = h + 5
            else if (a.y > h + 10)
                a.y = -5
            _disc(ctx, a.x, a.y, a.size, _alpha(red, (Math.sin(a.phase) * 0.5 + 0.5) * d.ambientAlpha))
        }

        if (d.failureTimer > 0.9) {
            ctx.fillStyle = _alpha(d.failureColor, (d.failureTimer - 0.9) / 0.3 * 0.08)
            ctx.fillRect(0, 0, w, h)
        }
    }

    onIntensityChanged: {
        if (!canvas.available)
            return
        initPackets()
        initAmbient(width, height)
        canvas.requestPaint()
    }
    onLoginStateChanged: {
        wake()
        if (loginState === "failure") {
            _d.failureTimer = 1.2
        } else if (loginState === "success") {
            _d.successTimer = 0
            _d.successPhase = 1
        }
    }
    onVisibleChanged: if (visible) wake()
    Component.onCompleted: {
        initPackets()
        initAmbient(width, height)
    }

    Connections {
        target: Qt.application
        function onStateChanged() { root.wake() }
    }

    HoverHandler {
        // The window repeats hover events at each frame while the pointer
        // rests; only a real move counts as activity.
        property point lastPosition: Qt.point(-1, -1)
        onPointChanged: {
            const p = point.position
            if (p.x === lastPosition.x && p.y === lastPosition.y)
                return
            lastPosition = p
            root.wake()
        }
    }

    Timer {
        id: renderTimer
        objectName: "renderTimer"
        interval: 33
        repeat: true
        running: root.intensity !== "none" && root.visible && !root.idle
                 && Qt.application.state === Qt.ApplicationActive
        onTriggered: root.tick()
    }

    Timer {
        id: idleTimer
        objectName: "idleTimer"
        interval: Math.max(1, root.idleAfterMs)
        running: root.idleAfterMs > 0 && root.visible && !root.idle
        onTriggered: root.idle = true
    }

    Canvas {
        id: canvas
        objectName: "circuitCanvas"
        // Set from a timer's paint request until that paint reaches the screen.
        property bool paintPending: false

        anchors.fill: parent
        renderStrategy: Canvas.Threaded
        onPainted: paintPending = false
        onPaint: {
            const w = root.width
            const h = root.height
            const ctx = getContext("2d")
            if (!ctx || w <= 0 || h <= 0)
                return
            root._paint(ctx, w, h)
        }
        Connections {
            target: root._d._theme
            function onThemeChanged() { canvas.requestPaint() }
        }
    }
}

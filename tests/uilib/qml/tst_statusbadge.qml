import QtQuick
import QtTest
import Norvik.Ui

// NRStatusBadge: the status table, the owner's word, the pulse of "session"
// and when it runs, the wash and dot as drawn in both modes.
Item {
    id: stage
    width: 400
    height: 160

    Rectangle {
        id: page
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: badgeComponent
        NRStatusBadge { x: 40; y: 40 }
    }

    TestCase {
        name: "NRStatusBadge"
        when: windowShown

        function cleanup() {
            NRThemeManager.darkMode = true
        }

        function create(properties) {
            const badge = createTemporaryObject(badgeComponent, stage, properties)
            verify(badge)
            return badge
        }
        function near(actual, expected, tolerance) {
            const t = (tolerance === undefined ? 3 : tolerance) / 255
            return Math.abs(actual.r - expected.r) <= t && Math.abs(actual.g - expected.g) <= t
                && Math.abs(actual.b - expected.b) <= t
        }
        function blend(top, alpha, bottom) {
            return Qt.rgba(top.r * alpha + bottom.r * (1 - alpha), top.g * alpha + bottom.g * (1 - alpha),
                           top.b * alpha + bottom.b * (1 - alpha), 1)
        }
        function token(name) {
            return NRThemeManager[name]
        }

        function test_table_data() {
            return [
                { tag: "online", status: "online", word: "Online", colour: "safetyRun", pulse: false },
                { tag: "offline", status: "offline", word: "Offline", colour: "safetyStop", pulse: false },
                { tag: "warning", status: "warning", word: "Warning", colour: "safetyWarning", pulse: false },
                { tag: "info", status: "info", word: "Info", colour: "safetyInfo", pulse: false },
                { tag: "idle", status: "idle", word: "Idle", colour: "textMuted", pulse: false },
                { tag: "session", status: "session", word: "Session", colour: "safetyWarning", pulse: true },
                { tag: "unknown", status: "rebooting", word: "rebooting", colour: "textMuted", pulse: false },
                { tag: "case-sensitive", status: "Online", word: "Online", colour: "textMuted", pulse: false },
                { tag: "empty", status: "", word: "", colour: "textMuted", pulse: false },
            ]
        }

        // Word, colours and pulse of each key, in both modes, created with
        // the status (no animation from a previous colour).
        function test_table(data) {
            for (const dark of [true, false]) {
                NRThemeManager.darkMode = dark
                const badge = create({ status: data.status })
                const label = findChild(badge, "label")
                const dot = findChild(badge, "dot")
                const background = findChild(badge, "background")
                const colour = token(data.colour)
                compare(label.text, data.word)
                verify(Qt.colorEqual(label.color, colour), "label " + label.color)
                verify(Qt.colorEqual(dot.color, colour), "dot " + dot.color)
                verify(Qt.colorEqual(badge._statusColor, colour))
                verify(Math.abs(background.color.a - 0.1) < 0.01, "wash alpha " + background.color.a)
                verify(Math.abs(background.border.color.a - 0.2) < 0.01, "border alpha")
                verify(near(background.color, colour, 1), "wash rgb")
                compare(findChild(badge, "pulse").running, data.pulse)
                badge.destroy()
            }
        }

        function test_defaults() {
            const badge = create({})
            compare(badge.status, "online")
            compare(badge.text, "")
            compare(findChild(badge, "label").text, "Online")
            compare(badge.implicitHeight, 22)
            const row = findChild(badge, "badgeRow")
            compare(badge.implicitWidth, row.implicitWidth + 16)
            compare(row.implicitWidth, 6 + 6 + findChild(badge, "label").implicitWidth)
            compare(findChild(badge, "background").radius, 11)
        }

        function test_ownText() {
            const badge = create({ status: "offline", text: "Lost contact" })
            const label = findChild(badge, "label")
            compare(label.text, "Lost contact")
            verify(Qt.colorEqual(label.color, NRThemeManager.safetyStop))
            badge.text = ""
            compare(label.text, "Offline")
        }

        // Drawn: the dot in the full colour, the wash a tenth of it over the page.
        function test_drawn_data() {
            return [
                { tag: "dark online", dark: true, status: "online", colour: "safetyRun" },
                { tag: "light online", dark: false, status: "online", colour: "safetyRun" },
                { tag: "dark offline", dark: true, status: "offline", colour: "safetyStop" },
                { tag: "light info", dark: false, status: "info", colour: "safetyInfo" },
            ]
        }

        function test_drawn(data) {
            NRThemeManager.darkMode = data.dark
            const badge = create({ status: data.status })
            waitForRendering(badge)
            const dot = findChild(badge, "dot")
            const image = grabImage(stage)
            const centre = dot.mapToItem(stage, 3, 3)
            const colour = token(data.colour)
            let p = image.pixel(Math.floor(centre.x), Math.floor(centre.y))
            verify(near(p, colour, 12), "dot " + p + " want " + colour)
            // Beside the dot, inside the pill: the wash.
            p = image.pixel(badge.x + 4, badge.y + badge.height / 2)
            const wash = blend(colour, 0.1, NRThemeManager.pageBg)
            verify(near(p, wash, 4), "wash " + p + " want " + wash)
        }

        // The word changes at once, the colours cross-fade.
        function test_statusChange() {
            const badge = create({ status: "online" })
            const label = findChild(badge, "label")
            badge.status = "offline"
            compare(label.text, "Offline")
            verify(!Qt.colorEqual(label.color, NRThemeManager.safetyStop), "colour jumped")
            tryVerify(function() { return Qt.colorEqual(label.color, NRThemeManager.safetyStop) }, 1000)
            tryVerify(function() { return Qt.colorEqual(findChild(badge, "dot").color, NRThemeManager.safetyStop) }, 1000)
        }

        function test_pulse() {
            const badge = create({ status: "online" })
            const dot = findChild(badge, "dot")
            const pulse = findChild(badge, "pulse")
            verify(!pulse.running)
            badge.status = "session"
            verify(pulse.running)
            tryVerify(function() { return dot.opacity < 0.6 }, 2000, "dims towards 0.4")
            tryVerify(function() { return dot.opacity > 0.95 }, 2000, "back towards 1.0")
            let lowest = 1
            tryVerify(function() { lowest = Math.min(lowest, dot.opacity); return dot.opacity < 0.45 }, 2000)
            verify(lowest >= 0.4 - 1e-6)
            // Same colour, no pulse; the dot is whole again.
            badge.status = "warning"
            verify(!pulse.running)
            compare(dot.opacity, 1.0)
            verify(Qt.colorEqual(badge._statusColor, NRThemeManager.safetyWarning))
        }

        function test_pulseOnlyWhileShown() {
            const holder = createTemporaryQmlObject("import QtQuick; Item { x: 10; y: 100; width: 100; height: 30 }", stage)
            const badge = createTemporaryObject(badgeComponent, holder, { status: "session" })
            const pulse = findChild(badge, "pulse")
            verify(pulse.running)
            holder.visible = false
            verify(!pulse.running)
            holder.visible = true
            verify(pulse.running)
            badge.visible = false
            verify(!pulse.running)
        }

        function test_followsTheme() {
            const badge = create({ status: "info" })
            const label = findChild(badge, "label")
            NRThemeManager.darkMode = false
            tryVerify(function() { return Qt.colorEqual(label.color, NRThemeManager.safetyInfo) }, 1000)
            const background = findChild(badge, "background")
            tryVerify(function() { return near(background.color, NRThemeManager.safetyInfo, 1) }, 1000)
        }
    }
}

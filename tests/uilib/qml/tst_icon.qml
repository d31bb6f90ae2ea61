import QtQuick
import QtTest
import Norvik.Ui

// Icons: the name table, lookups that must miss, the glyph drawn in the
// installed "lucide" face (a missing font would leave a substitute box or
// nothing), colour and size rules; the button's glyph before its label.
Item {
    id: stage
    width: 480
    height: 240

    Rectangle {
        anchors.fill: parent
        color: "#FFFFFF"
    }

    Component {
        id: iconComponent
        NRIcon {}
    }
    Component {
        id: buttonComponent
        NRButton { x: 20; y: 20 }
    }

    TestCase {
        name: "NRIcon"
        when: windowShown

        // The names and code points as published with the icon font.
        readonly property var table: [
            ["activity", 0xE038],
            ["arrow-left", 0xE048],
            ["check", 0xE06C],
            ["check-circle", 0xE07C],
            ["chevron-down", 0xE06D],
            ["chevron-right", 0xE06F],
            ["circle", 0xE076],
            ["circle-alert", 0xE077],
            ["circle-check", 0xE226],
            ["circle-x", 0xE084],
            ["clipboard", 0xE085],
            ["clipboard-paste", 0xE3E8],
            ["clock", 0xE087],
            ["copy", 0xE09E],
            ["cpu", 0xE0A9],
            ["disc", 0xE0AF],
            ["download", 0xE0B2],
            ["eye", 0xE0BA],
            ["file", 0xE0C0],
            ["filter", 0xE0DC],
            ["folder", 0xE0D7],
            ["hard-drive", 0xE0ED],
            ["house", 0xE0F5],
            ["info", 0xE0F9],
            ["keyboard", 0xE284],
            ["layout-grid", 0xE0FF],
            ["link", 0xE102],
            ["link-2", 0xE103],
            ["loader", 0xE109],
            ["lock", 0xE10B],
            ["log-in", 0xE10D],
            ["log-out", 0xE10E],
            ["message-square", 0xE117],
            ["minus", 0xE11C],
            ["monitor", 0xE11D],
            ["monitor-off", 0xE1DC],
            ["more-vertical", 0xE0B7],
            ["pause", 0xE12E],
            ["phone", 0xE133],
            ["phone-off", 0xE138],
            ["play", 0xE13C],
            ["plus", 0xE13D],
            ["power", 0xE140],
            ["refresh-cw", 0xE145],
            ["rotate-cw", 0xE149],
            ["scroll-text", 0xE45F],
            ["search", 0xE151],
            ["server", 0xE153],
            ["settings", 0xE154],
            ["shield", 0xE158],
            ["smartphone", 0xE163],
            ["square-pen", 0xE172],
            ["square-terminal", 0xE20A],
            ["star", 0xE176],
            ["terminal", 0xE181],
            ["trash-2", 0xE18E],
            ["triangle-alert", 0xE193],
            ["upload", 0xE19E],
            ["user", 0xE19F],
            ["users", 0xE1A4],
            ["wifi", 0xE1AE],
            ["wifi-off", 0xE1AF],
            ["x", 0xE1B2],
            ["x-circle", 0xE084],
            ["zap", 0xE1B4]
        ]

        function cleanup() {
            NRThemeManager.darkMode = true
        }

        function create(properties) {
            const icon = createTemporaryObject(iconComponent, stage, properties)
            verify(icon)
            return icon
        }

        // Ink pixels (far from the white page) of an item's grab, as a box.
        function inkBox(item) {
            const image = grabImage(item)
            let box = { left: item.width, top: item.height, right: -1, bottom: -1 }
            for (let y = 0; y < item.height; ++y) {
                for (let x = 0; x < item.width; ++x) {
                    const p = image.pixel(x, y)
                    if (p.r + p.g + p.b < 1.5) {
                        box.left = Math.min(box.left, x); box.right = Math.max(box.right, x)
                        box.top = Math.min(box.top, y); box.bottom = Math.max(box.bottom, y)
                    }
                }
            }
            return box
        }

        function test_table() {
            compare(table.length, 65)
            const seen = {}
            for (const row of table) {
                const glyph = NRIcons.glyph(row[0])
                compare(glyph.length, 1, row[0])
                compare(glyph.charCodeAt(0), row[1], row[0])
                seen[row[0]] = true
            }
            compare(Object.keys(seen).length, 65)
        }

        function test_lookup_data() {
            return [
                { tag: "monitor", name: "monitor", glyph: "\ue11d" },
                { tag: "capital", name: "Monitor", glyph: "" },
                { tag: "leading space", name: " monitor", glyph: "" },
                { tag: "trailing space", name: "monitor ", glyph: "" },
                { tag: "empty", name: "", glyph: "" },
                { tag: "unknown", name: "monitor-on", glyph: "" },
                { tag: "inherited member", name: "toString", glyph: "" },
                { tag: "prototype", name: "__proto__", glyph: "" },
                { tag: "x-circle", name: "x-circle", glyph: "\ue084" },
                { tag: "circle-x", name: "circle-x", glyph: "\ue084" },
                { tag: "check-circle", name: "check-circle", glyph: "\ue07c" },
                { tag: "circle-check", name: "circle-check", glyph: "\ue226" },
            ]
        }

        function test_lookup(data) {
            compare(NRIcons.glyph(data.name), data.glyph)
            const icon = create({ name: data.name })
            compare(icon.text, data.glyph)
        }

        function test_lookupOfNonStrings() {
            compare(NRIcons.glyph(undefined), "")
            compare(NRIcons.glyph(null), "")
            compare(NRIcons.glyph(42), "")
        }

        function test_properties() {
            const icon = create({ name: "monitor" })
            compare(icon.size, 18)
            compare(icon.font.pixelSize, 18)
            compare(icon.font.family, "lucide")
            compare(icon.font.family, NRThemeManager.iconFontFamily)
            compare(icon.horizontalAlignment, Text.AlignHCenter)
            compare(icon.verticalAlignment, Text.AlignVCenter)
            compare(icon.renderType, Text.QtRendering)
            verify(icon.antialiasing)
            icon.size = 22
            compare(icon.font.pixelSize, 22)
            icon.name = "x"
            compare(icon.text, "\ue1b2")
        }

        // The family must resolve to the installed font itself: a fallback
        // face would draw a box or nothing for these private-use points.
        function test_fontInstalled() {
            verify(Qt.fontFamilies().indexOf("lucide") >= 0,
                   "the icon font \"lucide\" is not installed (scripts/install-deps.sh installs it)")
            const icon = create({ name: "monitor" })
            compare(icon.fontInfo.family, "lucide")
        }

        // "minus" is one horizontal stroke, "plus" a cross inked at its
        // middle. A substitute box for a missing glyph is tall and hollow.
        function test_drawnInTheFont_data() {
            return [
                { tag: "minus", name: "minus", tall: false },
                { tag: "plus", name: "plus", tall: true },
            ]
        }

        function test_drawnInTheFont(data) {
            const icon = create({ name: data.name, size: 48, width: 64, height: 64, color: "#000000" })
            waitForRendering(icon)
            const box = inkBox(icon)
            const w = box.right - box.left + 1
            const h = box.bottom - box.top + 1
            verify(w > 20, data.name + ": ink " + w + " wide")
            if (data.tall)
                verify(h > 20, data.name + ": ink " + h + " high")
            else
                verify(h < 8, data.name + ": ink " + h + " high")
            const centre = grabImage(icon).pixel(Math.floor((box.left + box.right) / 2),
                                                 Math.floor((box.top + box.bottom) / 2))
            verify(centre.r < 0.5, data.name + ": no ink at the middle " + centre)
        }

        function test_themeColour() {
            const themed = create({ name: "monitor" })
            const fixed = create({ name: "monitor", color: "#123456" })
            const seen = []
            for (const dark of [true, false]) {
                NRThemeManager.darkMode = dark
                verify(Qt.colorEqual(themed.color, NRThemeManager.textSecondary), "themed in " + dark)
                verify(Qt.colorEqual(fixed.color, "#123456"), "fixed in " + dark)
                seen.push(themed.color.toString())
            }
            verify(seen[0] !== seen[1], "the two modes give the icon one colour")
        }

        // The glyph stays in the middle of a larger box: its ink sits where
        // the ink of an icon at its own size would, moved by half the extra room.
        function test_centredInBox() {
            const natural = create({ name: "plus", size: 22, color: "#000000" })
            const boxed = create({ name: "plus", size: 22, color: "#000000", width: 120, height: 70, x: 100 })
            waitForRendering(boxed)
            const a = inkBox(natural)
            const b = inkBox(boxed)
            verify(a.right > a.left && b.right > b.left, "no ink")
            const dx = (120 - natural.width) / 2
            const dy = (70 - natural.height) / 2
            verify(Math.abs((b.left + b.right) / 2 - ((a.left + a.right) / 2 + dx)) <= 1, "horizontal")
            verify(Math.abs((b.top + b.bottom) / 2 - ((a.top + a.bottom) / 2 + dy)) <= 1, "vertical")
            compare(natural.implicitWidth, natural.contentWidth)
        }
    }

    TestCase {
        name: "NRButtonGlyph"
        when: windowShown

        function cleanup() {
            NRThemeManager.darkMode = true
        }

        function create(properties) {
            const button = createTemporaryObject(buttonComponent, stage, properties)
            verify(button)
            return button
        }

        function test_glyph_data() {
            return [
                { tag: "regular", compact: false, px: 16, pad: 24 },
                { tag: "compact", compact: true, px: 14, pad: 16 },
            ]
        }

        // Glyph, then label, in one row; the row sets the width.
        function test_glyph(data) {
            const button = create({ iconGlyph: "plus", text: "Add", compact: data.compact })
            const glyph = findChild(button, "buttonGlyph")
            const label = findChild(button, "buttonLabel")
            verify(glyph.visible)
            compare(glyph.text, "\ue13d")
            compare(glyph.font.family, "lucide")
            compare(glyph.fontInfo.family, "lucide")
            compare(glyph.font.pixelSize, data.px)
            verify(glyph.x + glyph.width <= label.x, "glyph before label")
            compare(label.x - (glyph.x + glyph.width), 6)
            compare(button.implicitWidth, glyph.implicitWidth + 6 + label.implicitWidth + data.pad)
        }

        function test_contentColour_data() {
            return [
                { tag: "primary", variant: "primary", colour: function() { return "#FFFFFF" } },
                { tag: "secondary", variant: "secondary", colour: function() { return NRThemeManager.textPrimary } },
                { tag: "ghost", variant: "ghost", colour: function() { return NRThemeManager.textSecondary } },
            ]
        }

        function test_contentColour(data) {
            const button = create({ iconGlyph: "plus", text: "Add", variant: data.variant })
            const glyph = findChild(button, "buttonGlyph")
            for (const dark of [true, false]) {
                NRThemeManager.darkMode = dark
                tryVerify(function() { return Qt.colorEqual(glyph.color, data.colour()) }, 1000,
                          data.tag + " in " + (dark ? "dark" : "light"))
            }
        }

        // Drawn white on the red face, inside the glyph's own box.
        function test_glyphDrawn() {
            const button = create({ iconGlyph: "plus", text: "" })
            const glyph = findChild(button, "buttonGlyph")
            waitForRendering(button)
            const image = grabImage(button)
            const origin = glyph.mapToItem(button, 0, 0)
            let white = 0
            for (let y = Math.ceil(origin.y); y < origin.y + glyph.height; ++y) {
                for (let x = Math.ceil(origin.x); x < origin.x + glyph.width; ++x) {
                    const p = image.pixel(x, y)
                    if (p.r > 0.85 && p.g > 0.85 && p.b > 0.85)
                        ++white
                }
            }
            verify(white >= 10, "white pixels of the glyph: " + white)
        }

        function test_visibility_data() {
            return [
                { tag: "no name", props: { iconGlyph: "" }, visible: false },
                { tag: "loading", props: { iconGlyph: "plus", loading: true }, visible: false },
                { tag: "unknown name", props: { iconGlyph: "Plus" }, visible: true, text: "" },
                { tag: "shown", props: { iconGlyph: "plus" }, visible: true, text: "\ue13d" },
            ]
        }

        function test_visibility(data) {
            const button = create(data.props)
            const glyph = findChild(button, "buttonGlyph")
            compare(glyph.visible, data.visible)
            if (data.text !== undefined)
                compare(glyph.text, data.text)
        }
    }
}

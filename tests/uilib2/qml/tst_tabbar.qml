import QtQuick
import QtTest
import Norvik.Ui

// NRTabBar: tab widths and badges, the click's two steps and their order,
// indexes outside the tabs, the hover wash and the colours in both themes.
Item {
    id: stage
    width: 560
    height: 120

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: barComponent
        NRTabBar {
            width: 520
        }
    }

    SignalSpy { id: clickSpy; signalName: "tabClicked" }
    SignalSpy { id: indexSpy; signalName: "currentIndexChanged" }

    TestCase {
        name: "NRTabBar"
        when: windowShown

        readonly property var tabs: [{ label: "All", count: 12 }, { label: "Online", count: 0 },
                                     { label: "Offline" }, { label: "Null", count: null },
                                     { label: "Many", count: 12345 }]

        function create(properties) {
            const bar = createTemporaryObject(barComponent, stage, properties || {})
            verify(bar)
            waitForRendering(bar) // positioners and layouts place their items before a frame
            clickSpy.target = bar
            indexSpy.target = bar
            clickSpy.clear()
            indexSpy.clear()
            return bar
        }
        function cleanup() {
            NRThemeManager.darkMode = true
        }
        function tab(bar, index) {
            wait(0) // tabs of an old model go at the next turn of the loop
            return findChild(bar, "tabItem_" + index)
        }

        function test_widths_data() {
            return [
                { tag: "two-digit count", index: 0, badge: true },
                { tag: "count 0 shows a badge", index: 1, badge: true },
                { tag: "no count", index: 2, badge: false },
                { tag: "count null", index: 3, badge: false },
                { tag: "wide count", index: 4, badge: true },
            ]
        }

        function test_widths(data) {
            const bar = create({ model: tabs })
            const t = tab(bar, data.index)
            const label = findChild(t, "tabLabel")
            const badge = findChild(t, "countBadge")
            const count = findChild(t, "countText")
            compare(badge.visible, data.badge)
            const content = label.implicitWidth + (data.badge ? 6 + badge.width : 0)
            compare(t.width, content + 32)
            compare(t.height, 40)
            if (data.badge) {
                compare(badge.height, 18)
                compare(badge.width, Math.max(count.implicitWidth + 10, 20))
                if (count.implicitWidth <= 10)
                    compare(badge.width, 20)
                compare(count.text, String(tabs[data.index].count))
                compare(count.font.family, NRThemeManager.monoFontFamily)
            }
            // The label starts 16 px in.
            compare(label.mapToItem(t, 0, 0).x, 16)
            // Tabs touch, left-aligned; the bar's implicit width is their sum.
            let x = 0
            for (let i = 0; i < tabs.length; ++i) {
                compare(tab(bar, i).x, x)
                x += tab(bar, i).width
            }
            compare(bar.implicitWidth, x)
        }

        // Other elements: a string, a falsy label.
        function test_oddElements_data() {
            return [
                { tag: "plain string", element: "Devices", width: 32, label: "" },
                { tag: "label 0", element: { label: 0 }, width: 32, label: "" },
                { tag: "null element", element: null, width: 32, label: "" },
            ]
        }

        function test_oddElements(data) {
            const bar = create({ model: [data.element] })
            compare(tab(bar, 0).width, data.width)
            compare(findChild(tab(bar, 0), "tabLabel").text, data.label)
            compare(findChild(tab(bar, 0), "countBadge").visible, false)
        }

        function test_click_data() {
            return [
                { tag: "inactive tab", start: 0, click: 2, changes: 1 },
                { tag: "active tab again", start: 1, click: 1, changes: 0 },
                { tag: "from no tab (-1)", start: -1, click: 0, changes: 1 },
                { tag: "from past the end", start: 9, click: 4, changes: 1 },
            ]
        }

        function test_click(data) {
            const bar = create({ model: tabs, currentIndex: data.start })
            indexSpy.clear()
            let indexInHandler = null
            bar.tabClicked.connect(() => { indexInHandler = bar.currentIndex })
            mouseClick(tab(bar, data.click))
            compare(clickSpy.count, 1)
            compare(clickSpy.signalArguments[0][0], data.click)
            compare(indexInHandler, data.click)
            compare(bar.currentIndex, data.click)
            compare(indexSpy.count, data.changes)
            // The indicator moves at once, to the clicked tab alone.
            for (let i = 0; i < tabs.length; ++i)
                compare(findChild(tab(bar, i), "activeIndicator").visible, i === data.click, "indicator " + i)
            // The label fades to the active colour.
            tryVerify(() => Qt.colorEqual(findChild(tab(bar, data.click), "tabLabel").color,
                                          NRThemeManager.textPrimary), 1000)
            compare(findChild(tab(bar, data.click), "tabLabel").font.weight, Font.Medium)
        }

        // The owner's binding on currentIndex gives way to a click.
        function test_bindingReplaced() {
            const bar = create({ model: tabs })
            stage.ownerIndex = 1
            bar.currentIndex = Qt.binding(() => stage.ownerIndex)
            compare(bar.currentIndex, 1)
            mouseClick(tab(bar, 3))
            stage.ownerIndex = 2
            compare(bar.currentIndex, 3)
        }

        function test_noActiveTab_data() {
            return [
                { tag: "-1", index: -1 },
                { tag: "count", index: 5 },
                { tag: "beyond", index: 42 },
            ]
        }

        function test_noActiveTab(data) {
            const bar = create({ model: tabs, currentIndex: data.index })
            for (let i = 0; i < tabs.length; ++i) {
                compare(tab(bar, i).isActive, false)
                compare(findChild(tab(bar, i), "activeIndicator").visible, false)
                verify(Qt.colorEqual(findChild(tab(bar, i), "tabLabel").color, NRThemeManager.textMuted))
            }
        }

        function test_emptyModel() {
            const bar = create()
            compare(bar.implicitWidth, 0)
            compare(bar.height, 40)
            const line = findChild(bar, "baseLine")
            compare(line.width, bar.width)
            compare(line.height, 1)
        }

        // Colours of active and inactive tabs in both themes; the badge's fill
        // is the token at alpha 0.15; the wash shows on hovered inactive tabs only.
        function test_colours_data() {
            return [
                { tag: "dark", dark: true },
                { tag: "light", dark: false },
            ]
        }

        function test_colours(data) {
            NRThemeManager.darkMode = data.dark
            const bar = create({ model: tabs, currentIndex: 0 })
            mouseMove(stage, 550, 110)
            const active = tab(bar, 0)
            const idle = tab(bar, 1)
            const red = NRThemeManager.norvikRed
            const muted = NRThemeManager.textMuted
            verify(Qt.colorEqual(findChild(active, "countBadge").color, Qt.rgba(red.r, red.g, red.b, 0.15)))
            verify(Qt.colorEqual(findChild(active, "countText").color, red))
            verify(Qt.colorEqual(findChild(idle, "countBadge").color, Qt.rgba(muted.r, muted.g, muted.b, 0.15)))
            verify(Qt.colorEqual(findChild(idle, "countText").color, muted))
            verify(Qt.colorEqual(findChild(active, "activeIndicator").color, red))
            // Drawn on screen: the indicator along the active tab's bottom edge.
            const image = grabImage(bar)
            verify(Qt.colorEqual(image.pixel(active.width / 2, 39), red))
            verify(Qt.colorEqual(image.pixel(active.width + idle.width / 2, 39), NRThemeManager.border))

            mouseMove(active, 10, 10)
            wait(300)
            verify(Qt.colorEqual(findChild(active, "hoverWash").color, "transparent"))
            mouseMove(idle, 10, 10)
            tryVerify(() => Qt.colorEqual(findChild(idle, "hoverWash").color, NRThemeManager.surfaceHover), 1000)
            mouseMove(stage, 550, 110)
            tryVerify(() => Qt.colorEqual(findChild(idle, "hoverWash").color, "transparent"), 1000)
        }
    }

    property int ownerIndex: 0
}

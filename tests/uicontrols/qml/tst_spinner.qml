import QtQuick
import QtTest
import Norvik.Ui

// NRLoadingSpinner as drawn: four arcs of falling opacity from twelve
// o'clock, the stroke inside the canvas; its colour; rotation only while shown.
Item {
    id: stage
    width: 200
    height: 200

    Rectangle {
        id: backdrop
        anchors.fill: parent
        color: "#000000"
    }

    Component {
        id: spinnerComponent
        NRLoadingSpinner {
            x: 20
            y: 20
            running: false
        }
    }

    TestCase {
        name: "NRLoadingSpinner"
        when: windowShown

        readonly property real arcLength: 1.2
        readonly property real step: 1.57

        function cleanup() {
            NRThemeManager.darkMode = true
        }

        function near(actual, expected, tolerance) {
            return Math.abs(actual.r - expected.r) <= tolerance && Math.abs(actual.g - expected.g) <= tolerance
                && Math.abs(actual.b - expected.b) <= tolerance
        }
        // The colour on the black backdrop at a polar point about the spinner's centre.
        function sample(image, spinner, angle, radius) {
            const cx = spinner.x + spinner.width / 2
            const cy = spinner.y + spinner.height / 2
            return image.pixel(Math.floor(cx + radius * Math.cos(angle)), Math.floor(cy + radius * Math.sin(angle)))
        }
        function shade(colour, opacity) {
            return Qt.rgba(colour.r * opacity, colour.g * opacity, colour.b * opacity, 1)
        }

        function test_geometry_data() {
            return [
                { tag: "16", size: 16, lineW: 2, radius: 7 },
                { tag: "24", size: 24, lineW: 2.4, radius: 10.8 },
                { tag: "100", size: 100, lineW: 10, radius: 45 },
            ]
        }

        // The stroke's middle lies on (min(w, h) - lineW) / 2; nothing is drawn
        // inside the ring, and the ring stays inside the canvas.
        function test_geometry(data) {
            const spinner = createTemporaryObject(spinnerComponent, stage, { size: data.size, color: "#FFFFFF" })
            compare(spinner.lineW(), data.lineW)
            compare(spinner.implicitWidth, data.size)
            const canvas = findChild(spinner, "spinnerCanvas")
            compare(canvas.width, data.size)
            if (data.size < 100)
                return
            waitForRendering(spinner)
            const image = grabImage(stage)
            const middle = -Math.PI / 2 + arcLength / 2
            verify(near(sample(image, spinner, middle, data.radius), Qt.rgba(1, 1, 1, 1), 0.02), "on the ring")
            verify(near(sample(image, spinner, middle, data.radius - data.lineW), Qt.rgba(0, 0, 0, 1), 0.02),
                   "inside the ring")
            verify(near(sample(image, spinner, middle, data.radius + data.lineW / 2 - 1), Qt.rgba(1, 1, 1, 1), 0.1),
                   "outer edge of the stroke")
            verify(near(sample(image, spinner, middle, data.size / 2 + 1), Qt.rgba(0, 0, 0, 1), 0.02),
                   "outside the canvas")
        }

        // Arc i starts at -pi/2 + i * 1.57 and spans 1.2, at opacity 1, 0.65,
        // 0.35, 0.12; the gaps between them stay clear.
        function test_arcs() {
            const spinner = createTemporaryObject(spinnerComponent, stage, { size: 100, color: "#FFFFFF" })
            waitForRendering(spinner)
            const image = grabImage(stage)
            const radius = (100 - spinner.lineW()) / 2
            const opacities = [1.0, 0.65, 0.35, 0.12]
            for (let i = 0; i < 4; ++i) {
                const start = -Math.PI / 2 + i * step
                const white = Qt.rgba(1, 1, 1, 1)
                for (const along of [0.15, 0.6, 1.05]) {
                    const actual = sample(image, spinner, start + along, radius)
                    verify(near(actual, shade(white, opacities[i]), 0.03),
                           "arc " + i + " at " + along + ": " + actual)
                }
                const gap = sample(image, spinner, start + arcLength + (step - arcLength) / 2, radius)
                verify(near(gap, Qt.rgba(0, 0, 0, 1), 0.02), "gap after arc " + i + ": " + gap)
            }
        }

        // Unset, the colour is the theme's red in either mode; a placer's
        // colour stays across a mode change, and the arcs are drawn again.
        function test_colour() {
            const themed = createTemporaryObject(spinnerComponent, stage, { size: 100 })
            compare(Qt.colorEqual(themed.color, NRThemeManager.norvikRed), true)
            const placed = createTemporaryObject(spinnerComponent, stage, { size: 60, x: 130, color: "#60A5FA" })
            const canvas = findChild(placed, "spinnerCanvas")
            waitForRendering(placed)
            const painted = signalSpyComponent.createObject(stage, { target: canvas, signalName: "paint" })
            NRThemeManager.toggleTheme()
            tryVerify(function() { return painted.count > 0 }, 2000, "repaint on the mode change")
            compare(Qt.colorEqual(placed.color, "#60A5FA"), true)
            compare(Qt.colorEqual(themed.color, NRThemeManager.norvikRed), true)
            painted.destroy()
        }

        // The rotation runs only while the spinner runs and shows.
        function test_rotation() {
            const host = createTemporaryObject(hostComponent, stage)
            const spinner = host.spinner
            const rotation = findChild(spinner, "spinnerRotation")
            compare(spinner.running, true)
            verify(rotation.running)
            host.visible = false
            compare(spinner.visible, false)
            compare(spinner.running, false)
            verify(!rotation.running)
            spinner.running = true
            verify(!rotation.running, "a hidden spinner does not rotate")
            host.visible = true
            verify(rotation.running)
            spinner.running = false
            verify(!rotation.running)
        }

        Component {
            id: signalSpyComponent
            SignalSpy {}
        }
        Component {
            id: hostComponent
            Item {
                property alias spinner: inner
                NRLoadingSpinner { id: inner }
            }
        }
    }
}

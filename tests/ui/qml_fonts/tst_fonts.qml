import QtQuick
import QtTest

// The theme's families draw with the faces the font packages install, and
// Hangul comes out as glyphs: two different syllables give two different
// pictures with ink in them, which boxes for missing glyphs would not.
Item {
    width: 400
    height: 200

    Text { id: sans; font.family: NRThemeManager.fontFamily; text: "Norvik 한국어" }
    Text { id: mono; font.family: NRThemeManager.monoFontFamily; text: "0O1lI" }
    Text { id: plain; text: "Norvik" }

    Rectangle {
        id: firstCell
        x: 0; y: 60; width: 80; height: 80
        color: "white"
        Text { anchors.centerIn: parent; font.family: NRThemeManager.fontFamily; font.pixelSize: 56; color: "black"; text: "한" }
    }
    Rectangle {
        id: secondCell
        x: 100; y: 60; width: 80; height: 80
        color: "white"
        Text { anchors.centerIn: parent; font.family: NRThemeManager.fontFamily; font.pixelSize: 56; color: "black"; text: "국" }
    }

    TestCase {
        name: "Fonts"
        when: windowShown

        function test_packagedFaces_data() {
            return [
                { tag: "fontFamily", item: sans, face: "Noto Sans CJK KR" },
                { tag: "monoFontFamily", item: mono, face: "JetBrains Mono" },
                { tag: "application default", item: plain, face: "Noto Sans CJK KR" },
            ]
        }

        function test_packagedFaces(data) {
            compare(data.item.fontInfo.family, data.face)
        }

        function inkOf(image, size) {
            let ink = 0
            for (let y = 0; y < size; y += 2) {
                for (let x = 0; x < size; x += 2) {
                    const pixel = image.pixel(x, y)
                    if (pixel.r < 0.5 && pixel.g < 0.5 && pixel.b < 0.5)
                        ++ink
                }
            }
            return ink
        }

        function test_hangulDrawn() {
            const first = grabImage(firstCell)
            const second = grabImage(secondCell)
            const firstInk = inkOf(first, 80)
            const secondInk = inkOf(second, 80)
            // A syllable of this size covers a good part of its cell, never all of it.
            verify(firstInk > 100 && firstInk < 1400, "ink of 한: " + firstInk)
            verify(secondInk > 100 && secondInk < 1400, "ink of 국: " + secondInk)
            verify(!first.equals(second), "two syllables, two pictures")
        }
    }
}

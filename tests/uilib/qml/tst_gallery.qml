import QtQuick
import QtTest
import Norvik.Ui
import NorvikTest

// The gallery page in its states, saved in dark/light x ko/en for people to
// look at: at rest, with focus and typed text, and with the dropdown open.
Item {
    id: stage
    width: 960
    height: 820

    NRObjectFinder { id: finder }

    Loader {
        id: loader
        source: "../gallery/NRUiLibGallery.qml"
    }

    TestCase {
        name: "Gallery"
        when: windowShown

        function test_screenshots() {
            const page = loader.item
            verify(page)
            compare(screenshots.saveAll(stage, "uilib_gallery").length, 4)

            page.nameField.forceActiveFocus()
            keyClick("p")
            keyClick("c")
            page.passwordField.errorText = "Wrong password"
            page.dropdown.currentValue = "linux"
            page.dropdown.expanded = true
            tryCompare(finder.find(page.dropdown, "popup"), "opacity", 1)
            compare(screenshots.saveAll(stage, "uilib_gallery_open").length, 4)
            page.dropdown.expanded = false
        }
    }
}

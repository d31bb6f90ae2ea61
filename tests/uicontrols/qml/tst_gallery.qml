import QtQuick
import QtTest
import Norvik.Ui

// Every control in its states on one page, saved in dark/light x ko/en for
// people to look at.
Rectangle {
    id: page
    width: 560
    height: 360
    color: NRThemeManager.pageBg

    Column {
        x: 16
        y: 16
        spacing: 12

        Row {
            spacing: 8
            NRButton { text: "Primary" }
            NRButton { text: "Secondary"; variant: "secondary" }
            NRButton { text: "Danger"; variant: "danger" }
            NRButton { text: "Ghost"; variant: "ghost" }
        }
        Row {
            spacing: 8
            NRButton { text: "Disabled"; enabled: false }
            NRButton { text: "Loading"; loading: true }
            NRButton { text: "Compact"; compact: true; variant: "secondary" }
            NRButton { text: "한국어"; variant: "secondary" }
        }
        Row {
            spacing: 16
            NRThemeToggle {}
            NRLoadingSpinner { running: false }
            NRLoadingSpinner { size: 16; running: false }
        }
    }

    NRConfirmDialog {
        id: dialog
        title: "Delete device \"pc-1\""
        message: "<b>pc-1</b> leaves the organisation. 장치가 조직에서 제거됩니다."
        danger: true
    }

    TestCase {
        name: "Gallery"
        when: windowShown

        function test_screenshots() {
            compare(screenshots.saveAll(page, "controls").length, 4)
            dialog.open()
            tryCompare(dialog, "opacity", 1.0)
            compare(screenshots.saveAll(page, "confirm_dialog").length, 4)
            dialog.close()
        }
    }
}

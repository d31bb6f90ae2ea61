import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"

// The notice stack: which cards stay, merging of repeated staying notices,
// the cap on staying cards, removal by id after the fade, clicks through the
// cards, plain text, and the stack's place between the window's bars.
Item {
    id: stage
    width: 800
    height: 560

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    // What lies beneath the popup on the page.
    MouseArea {
        id: beneath
        anchors.fill: parent
        property int clicks: 0
        onClicked: ++clicks
    }

    Component {
        id: popupComponent
        NotificationPopup {
            topInset: 60
            bottomInset: 92
        }
    }

    TestCase {
        name: "NotificationPopup"
        when: windowShown

        property var popup: null

        function init() {
            popup = createTemporaryObject(popupComponent, stage)
            verify(popup)
            beneath.clicks = 0
        }

        function rows() {
            const list = []
            const stack = findChild(popup, "notificationViewport").children[0]
            for (let i = 0; i < stack.children.length; ++i) {
                const card = stack.children[i]
                if (card.objectName === "notificationCard")
                    list.push(card)
            }
            list.sort((a, b) => a.index - b.index)
            return list
        }
        function titles() {
            return rows().map(card => card.notifTitle)
        }
        function showing() {
            return rows().filter(card => !card.notifClosing)
        }

        // Each row: the calls, then the titles on screen newest first and how
        // many of them stay until dismissed.
        function test_show_data() {
            return [
                { tag: "type left out is info and closes by itself",
                  calls: [["A", "m"]], titles: ["A"], types: ["info"], staying: 0 },
                { tag: "same error again is one card, moved to the top",
                  calls: [["E", "m", "error"], ["I", "m", "info"], ["E", "m", "error"]],
                  titles: ["E", "I"], types: ["error", "info"], staying: 1 },
                { tag: "same info twice is two cards",
                  calls: [["I", "m", "info"], ["I", "m", "info"]],
                  titles: ["I", "I"], types: ["info", "info"], staying: 0 },
                { tag: "another message is another card",
                  calls: [["E", "one", "error"], ["E", "two", "error"]],
                  titles: ["E", "E"], types: ["error", "error"], staying: 2 },
                { tag: "an action link stays whatever the type",
                  calls: [["L", "m", "success", "Open", "https://example.invalid/"]],
                  titles: ["L"], types: ["success"], staying: 1 },
                { tag: "the label of the link is not compared",
                  calls: [["L", "m", "info", "Open", "https://example.invalid/"],
                          ["L", "m", "info", "Other", "https://example.invalid/"]],
                  titles: ["L"], types: ["info"], staying: 1 },
                { tag: "an unknown type is kept and drawn as info",
                  calls: [["U", "m", "critical"]], titles: ["U"], types: ["critical"], staying: 0 },
                { tag: "type ERROR is not error",
                  calls: [["X", "m", "ERROR"], ["X", "m", "ERROR"]], titles: ["X", "X"],
                  types: ["ERROR", "ERROR"], staying: 0 },
            ]
        }
        function test_show(data) {
            for (const call of data.calls)
                popup.show.apply(popup, call)
            tryVerify(() => rows().length === data.titles.length)
            compare(titles(), data.titles)
            compare(rows().map(card => card.notifType), data.types)
            compare(rows().filter(card => popup._staysUntilDismissed(card.notifType, card.notifActionUrl)).length,
                    data.staying)
        }

        function test_capCountsStayingCardsOnly() {
            for (let i = 1; i <= 5; ++i)
                popup.show("E" + i, "m", "error")
            popup.show("I1", "m", "info")
            popup.show("I2", "m", "info")
            compare(showing().length, 7)
            popup.show("E6", "m", "error")
            // The oldest staying card leaves; the cards that close by themselves stay.
            const closing = rows().filter(card => card.notifClosing).map(card => card.notifTitle)
            compare(closing, ["E1"])
            tryVerify(() => titles().indexOf("E1") < 0, 1000)
            compare(titles(), ["E6", "I2", "I1", "E5", "E4", "E3", "E2"])
        }

        function test_repeatWhileFadingGetsANewCard() {
            popup.show("E", "m", "error")
            tryVerify(() => rows().length === 1)
            rows()[0].dismiss()
            popup.show("E", "m", "error")
            compare(rows().length, 2)
            tryVerify(() => rows().length === 1, 1000)
            compare(showing().length, 1)
        }

        // Rows shift while a card fades: the fade removes its own row, by id.
        function test_removalById() {
            popup.show("First", "m", "error")
            popup.show("Second", "m", "error")
            const ids = rows().map(card => card.notifId)
            verify(ids[0] !== ids[1])
            const first = rows()[1]
            first.dismiss()
            popup.show("Third", "m", "error")
            tryVerify(() => titles().indexOf("First") < 0, 1000)
            compare(titles(), ["Third", "Second"])
        }

        function test_selfClosingAfterThreeSeconds() {
            popup.show("S", "m", "success")
            popup.show("E", "m", "error")
            tryVerify(() => titles().indexOf("S") < 0, 5000)
            compare(titles(), ["E"])
        }

        function test_clicksPassThroughExceptClose() {
            popup.show("Title", "a message", "error")
            tryVerify(() => rows().length === 1 && rows()[0].opacity === 1)
            const card = rows()[0]
            const message = findChild(card, "notificationMessage")
            mouseClick(message)
            compare(beneath.clicks, 1, "a click on the message reaches the page")
            compare(card.notifClosing, false)
            mouseClick(findChild(card, "notificationClose"))
            compare(beneath.clicks, 1, "the close button takes its click")
            tryVerify(() => rows().length === 0, 1000)
        }

        // Server and peer texts are shown as they are, never as markup.
        function test_plainText() {
            popup.show("<b>Tech</b>", "<img src=\"http://127.0.0.1:9/x.png\">reason", "error")
            tryVerify(() => rows().length === 1)
            const title = findChild(rows()[0], "notificationTitle")
            const message = findChild(rows()[0], "notificationMessage")
            compare(title.textFormat, Text.PlainText)
            compare(message.textFormat, Text.PlainText)
            compare(message.text, "<img src=\"http://127.0.0.1:9/x.png\">reason")
        }

        // The stack starts below the title bar and never reaches the bottom bars.
        function test_viewportBetweenTheInsets() {
            for (let i = 0; i < 8; ++i)
                popup.show("E" + i, "a message that is long enough to wrap onto a second line of the card", "error")
            const viewport = findChild(popup, "notificationViewport")
            const top = viewport.mapToItem(stage, 0, 0)
            compare(top.y, 60)
            compare(top.x + viewport.width, stage.width - 16)
            tryVerify(() => viewport.height === stage.height - 60 - 92)
            // The newest card is the one in view.
            compare(rows()[0].notifTitle, "E7")
            compare(rows()[0].y, 0)
        }

        function test_screenshots() {
            popup.show("Info", "This is an info toast", "info")
            popup.show("Success", "Operation completed successfully", "success")
            popup.show("Warning", "Check your network settings", "warning")
            popup.show("Error", "Connection failed \u2014 please retry", "error")
            tryVerify(() => rows().length === 4 && rows().every(card => card.opacity === 1))
            compare(screenshots.saveAll(stage, "notifications").length, 4)
        }
    }
}

import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"

// What the main window makes after its first screen: shown, it follows the
// first frame; hidden from the start (a desktop without a display), it still
// follows, so the receiver's prompts and the session windows' compile are
// there either way. Pages other than Home are made when first shown.
Item {
    id: stage
    width: 10
    height: 10

    Component {
        id: mainComponent
        Main {}
    }

    TestCase {
        name: "MainWindowStart"
        when: windowShown

        function afterStart(main) {
            tryVerify(() => main._started, 10000, "started")
            verify(main._sessionWindowComponent)
            tryVerify(() => main._sessionWindowComponent.status === Component.Ready, 30000)
        }

        function test_shown() {
            const main = createTemporaryObject(mainComponent, null)
            verify(main)
            waitForRendering(main.contentItem)
            afterStart(main)
            compare(main.pageStack.currentItem.objectName, "homeView")
            // The first visit to Settings makes the page then and there.
            navController.navigateTo(8)
            compare(main._currentGroup, "settings")
            verify(main.pageStack.currentItem)
            verify(main.pageStack.currentItem.objectName !== "homeView")
            navController.navigateTo(0)
            compare(main.pageStack.currentItem.objectName, "homeView")
            main.close()
        }

        function test_hiddenFromTheStart() {
            const main = createTemporaryObject(mainComponent, null, { visible: false })
            verify(main)
            verify(!main.visible)
            afterStart(main)
        }
    }
}

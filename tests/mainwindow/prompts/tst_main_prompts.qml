import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"

// The main window's wiring of the receiver's prompts against real
// invitations: the approval prompt takes the invitation, a replaced one is
// withdrawn with a notice, the gateway prompt takes its protocol first, and
// the chat's five steps between the panel, the toast and the window.
Item {
    id: stage
    width: 10
    height: 10

    Component {
        id: mainComponent
        Main {}
    }

    TestCase {
        name: "MainWindowPrompts"
        when: windowShown

        property var main: null
        property string invited: ""

        function initTestCase() {
            NRI18n.switchLanguage("en")
            verify(peer.startRegisteredPc("prompt"))
            main = mainComponent.createObject(null)
            verify(main)
        }
        function cleanupTestCase() {
            for (const w of [main.receiverChatToast, main.sessionApproval, main.gatewayApproval])
                w.close()
            main.close()
            main.destroy()
            // Gone before the runner ends, not left to the exit.
            wait(500)
            gc()
            wait(500)
        }

        function cardTitles() {
            const stack = findChild(main.notificationPopup, "notificationViewport").children[0]
            const titles = []
            for (let i = 0; i < stack.children.length; ++i) {
                const card = stack.children[i]
                if (card.objectName === "notificationCard" && !card.notifClosing)
                    titles.push(card.notifTitle)
            }
            return titles
        }

        function test_1_inviteShowsThePrompt() {
            const id = peer.invite({})
            verify(id !== "")
            tryCompare(main.sessionApproval, "visible", true, 20000)
            compare(main.sessionApproval.sessionId, id)
            verify(tesselApp.incomingTechnicianName !== "")
            compare(main.sessionApproval.technicianName, tesselApp.incomingTechnicianName)
            compare(main.sessionApproval.technicianIp, tesselApp.incomingTechnicianIp)
            compare(main.sessionApproval.gatewayProtocol, "")
            verify(!main.sessionApproval.transientParent)
            invited = id
        }

        // A newer invitation replaces the shown one: a notice, then the new question.
        function test_2_replacedInviteIsWithdrawn() {
            const next = peer.invite({})
            verify(next !== "")
            tryCompare(main.sessionApproval, "sessionId", next, 20000)
            verify(main.sessionApproval.visible)
            tryVerify(() => cardTitles().indexOf("Session request withdrawn") >= 0, 20000)
            invited = next
        }

        // Steps 1 and 2 with the window shown, 2 and 5 with it closed, 4, 3.
        function test_3_chatSteps() {
            tesselApp.approveSession(invited)
            tryVerify(() => tesselApp.isIncomingSessionActive, 20000)
            main.showNormal()
            tryVerify(() => main.visible)
            peer.sendChat("hello")
            tryCompare(main.receiverChatPanel, "visible", true, 20000)
            verify(!main.receiverChatToast.visible, "no toast while the window shows")

            main.hide()
            peer.sendChat("<b>still there?</b>")
            tryCompare(main.receiverChatToast, "visible", true, 20000)
            compare(main.receiverChatToast.message, "<b>still there?</b>")
            tesselApp.sendReceiverChat("yes")
            compare(main.receiverChatToast.message, "<b>still there?</b>", "the person's reply raises no toast")
            main.showNormal()
            tryCompare(main.receiverChatToast, "visible", false)

            main.receiverChatPanel.userClosed = true
            main.receiverChatPanel.visible = false
            peer.sendChat("after the close")
            tryVerify(() => tesselApp.receiverChatMessages.length === 4, 20000)
            verify(!main.receiverChatPanel.visible, "closed by the person, it stays closed")

            main.hide()
            peer.sendChat("one more")
            tryCompare(main.receiverChatToast, "visible", true, 20000)
            main.receiverChatToast.replyRequested()
            verify(!main.receiverChatToast.visible)
            verify(!main.receiverChatPanel.userClosed)
            verify(main.receiverChatPanel.visible)
            tryVerify(() => main.visible)

            tesselApp.endIncomingSession()
            tryVerify(() => !tesselApp.isIncomingSessionActive, 20000)
            tryCompare(main.receiverChatPanel, "visible", false)
            verify(!main.receiverChatToast.visible)
        }
    }
}

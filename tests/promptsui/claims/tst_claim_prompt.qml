import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"

// The claim prompt of a PC that announced itself, as organisations claim
// it on the reference server: it comes up by itself, refuses clicks until
// armed, sends one answer per claim, goes when none waits and comes up
// disarmed for the next. The desktop has two monitors, the primary one on
// the right (see CMakeLists.txt).
Item {
    id: stage
    width: 400
    height: 300

    // Whether the prompt was armed, and its answer, as each claim came up.
    property var shownClaims: []

    ReceiverClaimRequest { id: prompt }

    Connections {
        target: prompt
        function onDeviceIdChanged() { stage.shownClaims.push({ id: prompt.deviceId, armed: prompt.armed, answered: prompt.answered }) }
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }

    TestCase {
        name: "ReceiverClaimRequest"
        when: windowShown

        function child(name) {
            const found = findChild(prompt.contentItem, name)
            verify(found, "no " + name)
            return found
        }
        function click(name) {
            const target = child(name)
            mouseClick(target, target.width / 2, target.height / 2)
        }

        function test_1_hiddenWithoutClaims() {
            verify(peer.startAnnouncedPc())
            wait(300)
            compare(prompt.visible, false)
            verify(prompt.transientParent === null)
        }

        // The server refuses the answer: the buttons come back for another
        // try, and the claim still waits.
        function test_1a_buttonsBackAfterAFailedAnswer() {
            const id = peer.claim(0)
            verify(id !== "")
            tryCompare(prompt, "visible", true, 20000)
            compare(prompt.deviceId, id)
            const admin = testServer.adminToken()
            const scripted = testServer.request("POST", "/test/answers",
                                                { path: "/devices/claims/" + id + "/accept", method: "POST", status: 500, times: 1 },
                                                admin)
            compare(scripted.status, 200)
            const failed = signalSpy.createObject(stage, { target: tesselApp, signalName: "claimAnswerFailed" })
            tryCompare(prompt, "armed", true, 3000)
            click("claimRequestAcceptArea")
            compare(prompt.answered, id)
            verify(!child("claimRequestAccept").enabled)
            verify(!child("claimRequestReject").enabled)
            failed.wait(20000)
            compare(String(failed.signalArguments[0][0]).toLowerCase(), id.toLowerCase())
            tryVerify(function() { return child("claimRequestAccept").enabled && child("claimRequestReject").enabled }, 5000,
                      "buttons back")
            compare(prompt.answered, "")
            compare(prompt.visible, true)
            compare(peer.claimsWaitingOnServer(), 1)
            compare(tesselApp.deviceId, "", "not registered by a refused answer")

            // Turned down for real: nothing waits for the next case.
            click("claimRequestRejectArea")
            tryCompare(prompt, "visible", false, 20000)
            compare(peer.claimsWaitingOnServer(), 0)
            failed.destroy()
        }

        // One claim after the other: the first refused, the next comes up
        // disarmed and is accepted.
        function test_2_claimsOneAfterTheOther() {
            const first = peer.claim(0)
            verify(first !== "")
            tryCompare(prompt, "visible", true, 20000)
            compare(prompt.deviceId, first)
            compare(child("claimRequestQueue").visible, false)
            verify(child("claimRequestTitle").text.indexOf("조직이 이 PC를 추가하려고 합니다") > 0)
            compare(child("claimRequestTitle").textFormat, Text.PlainText)
            compare(child("claimRequestBy").text, prompt.claims[0].claimedBy)
            verify(child("claimRequestBy").text !== "")
            verify(/^\d{4}-\d\d-\d\d\u00a0\d\d:\d\d:\d\d\u00a0\+09:00$/.test(child("claimRequestAt").text),
                   child("claimRequestAt").text)
            compare(child("claimRequestRemoteNote").visible, false)

            // Placed on its screen, centred and one third down: the primary
            // one, which Qt lists first, right of the other.
            compare(Qt.application.screens.length, 2)
            const s = Qt.application.screens[0]
            compare(s.virtualX, 1280)
            compare(s.width, 1920)
            compare(prompt.screen.name, s.name)
            // The window system confirms a move of a shown window later.
            tryVerify(function() { return prompt.x === s.virtualX + Math.round((s.width - prompt.width) / 2) }, 5000,
                      "x " + prompt.x)
            tryVerify(function() { return prompt.y === s.virtualY + Math.round((s.height - prompt.height) / 3) }, 5000,
                      "y " + prompt.y + " height " + prompt.height)

            // Too early: the click meant for what was there before.
            click("claimRequestRejectArea")
            wait(100)
            compare(prompt.answered, "")
            compare(peer.claimsWaitingOnServer(), 1)
            tryCompare(prompt, "armed", true, 3000)
            screenshots.saveAll(prompt, "claim_request")
            click("claimRequestRejectArea")
            compare(prompt.answered, first)
            verify(!child("claimRequestReject").enabled)
            verify(!child("claimRequestAccept").enabled)
            click("claimRequestAcceptArea")
            compare(prompt.answered, first)
            tryCompare(prompt, "visible", false, 20000)
            compare(peer.claimsWaitingOnServer(), 0)

            // The next claim: disarmed as it comes up, then accepted.
            const second = peer.claim(0)
            verify(second !== "")
            tryCompare(prompt, "deviceId", second, 20000)
            compare(prompt.armed, false)
            compare(prompt.answered, "")
            click("claimRequestAcceptArea")
            compare(prompt.answered, "")
            tryCompare(prompt, "armed", true, 3000)
            verify(child("claimRequestAccept").enabled)
            click("claimRequestAcceptArea")
            tryCompare(prompt, "visible", false, 20000)
            compare(peer.claimsWaitingOnServer(), 0)
            tryCompare(tesselApp, "deviceId", peer.claimedDeviceId(), 20000)
            verify(tesselApp.deviceId !== second, "the claim's id is not the PC's")
        }

        // While a technician holds this PC, Accept stays off (the input may
        // be his) and says why; Reject still works. Accept comes back when
        // the session ends.
        function test_3_acceptOffDuringAnIncomingSession() {
            const session = peer.invite({})
            verify(session !== "")
            // Approved once the PC holds the invitation: it fetches it first.
            tryVerify(function() { return tesselApp.currentIncomingSessionId === session
                                          || tesselApp.isIncomingSessionActive }, 30000)
            if (!tesselApp.isIncomingSessionActive)
                tesselApp.approveSession(session)
            tryVerify(function() { return tesselApp.isIncomingSessionActive }, 30000)
            compare(tesselApp.claimAcceptAllowed, false)
            const id = peer.claim(3)
            verify(id !== "")
            tryCompare(prompt, "visible", true, 20000)
            tryCompare(prompt, "armed", true, 3000)
            compare(child("claimRequestRemoteNote").visible, true)
            verify(!child("claimRequestAccept").enabled)
            verify(child("claimRequestReject").enabled)
            click("claimRequestAcceptArea")
            wait(300)
            compare(prompt.answered, "")
            compare(prompt.visible, true)
            compare(peer.claimsWaitingOnServer(), 1)

            tesselApp.endIncomingSession()
            tryVerify(function() { return !tesselApp.isIncomingSessionActive }, 30000)
            tryCompare(tesselApp, "claimAcceptAllowed", true, 5000)
            tryVerify(function() { return child("claimRequestAccept").enabled }, 5000, "Accept back")
            compare(child("claimRequestRemoteNote").visible, false)
            click("claimRequestRejectArea")
            tryCompare(prompt, "visible", false, 20000)
            compare(peer.claimsWaitingOnServer(), 0)
        }

        // Two organisations' claims wait together: the older one is asked
        // about first with a note of the one behind it; once it is answered
        // the other comes up disarmed, without the note.
        function test_4_twoClaimsWait() {
            const first = peer.claim(4)
            const second = peer.claim(5)
            verify(first !== "" && second !== "" && first !== second, first + " " + second)
            tryVerify(function() { return prompt.claims.length === 2 }, 20000, "both claims listed")
            compare(prompt.deviceId, first)
            const queue = child("claimRequestQueue")
            tryCompare(queue, "visible", true)
            compare(queue.text, "대기 중인 요청이 1건 더 있습니다.")
            verify(child("claimRequestTitle").text.indexOf("org4-admin@claims.test") === 0, child("claimRequestTitle").text)
            tryCompare(prompt, "armed", true, 3000)
            screenshots.saveAll(prompt, "claim_request_queue")

            stage.shownClaims = []
            click("claimRequestRejectArea")
            compare(prompt.answered, first)
            tryCompare(prompt, "deviceId", second, 20000)
            compare(stage.shownClaims.length, 1)
            compare(stage.shownClaims[0].id, second)
            compare(stage.shownClaims[0].armed, false)
            compare(stage.shownClaims[0].answered, "")
            compare(queue.visible, false)
            verify(child("claimRequestTitle").text.indexOf("org5-admin@claims.test") === 0, child("claimRequestTitle").text)
            compare(peer.claimsWaitingOnServer(), 1)
            tryCompare(prompt, "armed", true, 3000)
            verify(child("claimRequestReject").enabled)
            click("claimRequestRejectArea")
            tryCompare(prompt, "visible", false, 20000)
            compare(peer.claimsWaitingOnServer(), 0)
        }
    }
}

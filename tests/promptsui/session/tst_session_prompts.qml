import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"
import "qrc:/Norvik/Tessel/qml/NRTime.js" as NRTime

// The receiving PC's windows in one incoming session of the program's own
// receiver: the approval prompt against real invitations (arming, Escape,
// countdown, the unnamed and the marked-up technician, Return only after the
// person worked the prompt), the gateway prompt while a technician holds the
// PC, then the technician's chat, recording and ink as they arrive sealed on
// the relay, and the session's end hiding them. The stage does what the main
// window does with these windows.
Item {
    id: stage
    width: 800
    height: 600

    SessionApproval { id: approval }
    SessionApproval { id: gateway }
    ReceiverChatToast { id: toast }
    ReceiverRecordingNotice { id: notice }
    ReceiverAnnotationOverlay { id: overlay }
    ReceiverChatPanel {
        id: panel
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.rightMargin: 8
        anchors.topMargin: 50
        anchors.bottomMargin: 60
    }

    Connections {
        target: tesselApp
        function onSessionInviteReceived(sessionId, technicianName, technicianIp) {
            approval.sessionId = sessionId
            approval.technicianName = technicianName
            approval.technicianIp = technicianIp
            approval.show()
            approval.raise()
        }
        function onSessionInviteWithdrawn(sessionId) {
            if (approval.visible && approval.sessionId === sessionId)
                approval.close()
        }
        function onGatewayApprovalRequested(sessionId, protocol, technicianName, technicianIp) {
            gateway.gatewayProtocol = protocol !== "" ? protocol : "gateway"
            gateway.sessionId = sessionId
            gateway.technicianName = technicianName
            gateway.technicianIp = technicianIp
            gateway.show()
            gateway.raise()
        }
        function onGatewayApprovalWithdrawn(sessionId) {
            if (gateway.visible && gateway.sessionId === sessionId)
                gateway.close()
        }
        function onReceiverChatChanged() {
            if (tesselApp.isIncomingSessionActive && !panel.userClosed)
                panel.visible = true
        }
        function onIncomingSessionChanged() {
            if (!tesselApp.isIncomingSessionActive) {
                panel.visible = false
                panel.userClosed = false
                toast.hide()
            }
        }
    }

    SignalSpy { id: gatewayWithdrawn; target: tesselApp; signalName: "gatewayApprovalWithdrawn" }
    SignalSpy { id: replySpy; target: toast; signalName: "replyRequested" }

    TestCase {
        id: test
        name: "ReceiverPrompts"
        when: windowShown

        function init() {
            NRI18n.switchLanguage("en")
        }

        function child(root, name) {
            const found = findChild(root.contentItem !== undefined ? root.contentItem : root, name)
            verify(found, "no " + name)
            return found
        }
        function armed(prompt) {
            return child(prompt, "approvalApprove").enabled
        }
        function near(a, b) {
            const t = 3 / 255
            return Math.abs(a.r - b.r) <= t && Math.abs(a.g - b.g) <= t && Math.abs(a.b - b.b) <= t
                && Math.abs(a.a - b.a) <= t
        }
        function click(window, name) {
            const target = child(window, name)
            mouseClick(target, target.width / 2, target.height / 2)
        }
        function waitStatus(sessionId, status) {
            tryVerify(function() { return peer.sessionStatus(sessionId) === status }, 20000,
                      "session " + sessionId + " never " + status + " (" + peer.sessionStatus(sessionId) + ")")
        }
        function showInvite(fields) {
            const id = peer.invite(fields)
            verify(id !== "")
            tryCompare(approval, "visible", true, 20000)
            compare(approval.sessionId, id)
            return id
        }

        function test_0_operationalTime_data() {
            const nb = "\u00a0"
            return [
                { tag: "UTC", iso: "2026-03-01T09:30:05Z", text: "2026-03-01" + nb + "18:30:05" + nb + "+09:00" },
                { tag: "offset", iso: "2026-12-31T23:59:59-05:00", text: "2027-01-01" + nb + "13:59:59" + nb + "+09:00" },
                { tag: "milliseconds", iso: "2026-07-04T00:00:00.250Z", text: "2026-07-04" + nb + "09:00:00" + nb + "+09:00" },
                { tag: "empty", iso: "", text: "-" },
                { tag: "absent", iso: undefined, text: "-" },
                { tag: "not a time", iso: "yesterday", text: "yesterday" },
                { tag: "a date alone", iso: "2026-03-01", text: "2026-03-01" },
                { tag: "broken", iso: "2026-13-45T99:99:99Z", text: "2026-13-45T99:99:99Z" },
            ]
        }
        function test_0_operationalTime(data) {
            compare(NRTime.operationalTime(data.iso), data.text)
        }

        function test_1_pcOnline() {
            verify(peer.startRegisteredPc("prompt"))
            verify(!approval.visible && !gateway.visible && !toast.visible && !notice.visible && !overlay.visible)
            // Each window stands alone: none rides on the stage's window.
            for (const w of [approval, gateway, toast, notice, overlay])
                verify(!w.transientParent, w + " rides on " + w.transientParent)
        }

        // A marked-up name shows as typed, an absent address as unknown;
        // Escape refuses during the arming delay.
        function test_2_markupNameAndEscape() {
            const id = showInvite({})
            // As the main window would write a name and an address that
            // the server gave so.
            approval.technicianName = "<b>Eve</b><img src=\"http://127.0.0.1:9/x.png\">"
            approval.technicianIp = ""
            const name = child(approval, "approvalTechnician")
            compare(name.text, "<b>Eve</b><img src=\"http://127.0.0.1:9/x.png\">")
            compare(name.textFormat, Text.PlainText)
            compare(child(approval, "approvalAddress").text, "Unknown")
            compare(child(approval, "approvalHeading").text, "Remote Session Request")
            verify(!armed(approval))
            approval.requestActivate()
            tryVerify(function() { return approval.active && approval.activeFocusItem !== null })
            keyClick(Qt.Key_Escape)
            tryCompare(approval, "visible", false)
            waitStatus(id, "REJECTED")
        }

        // An unnamed technician is asked about all the same; a new subject
        // re-arms without restarting the countdown; a click before arming
        // does nothing, Reject refuses.
        function test_3_unnamedAndReArming() {
            // A request without a name still shows (and can be refused):
            // shown again as the main window shows a request it filled in.
            const id = showInvite({})
            approval.hide()
            approval.technicianName = ""
            approval.show()
            verify(approval.visible)
            compare(child(approval, "approvalTechnician").text, "Unknown")
            click(approval, "approvalApproveArea")
            wait(100)
            verify(approval.visible)
            compare(peer.sessionStatus(id), "PENDING")
            tryVerify(function() { return armed(approval) }, 3000)
            approval.technicianIp = "192.0.2.10"
            approval.technicianName = "admin@test.local"
            screenshots.saveAll(approval, "session_approval")
            approval.technicianName = ""
            tryVerify(function() { return approval.countdownSeconds <= 59 }, 3000)
            const left = approval.countdownSeconds
            approval.sessionId = "other"
            verify(!armed(approval))
            approval.sessionId = id
            verify(!armed(approval))
            verify(approval.countdownSeconds <= left)
            verify(approval.countdownSeconds > 50)
            tryVerify(function() { return armed(approval) }, 3000)
            click(approval, "approvalRejectArea")
            compare(approval.visible, false)
            waitStatus(id, "REJECTED")
        }

        // The badge turns to the stop colours at 10 s; at 0 the request is
        // refused and the prompt goes.
        function test_4_countdown() {
            const id = showInvite({})
            const badge = child(approval, "approvalCountdown")
            tryVerify(function() { return armed(approval) }, 3000)
            approval.countdownSeconds = 11
            verify(near(badge.color, NRThemeManager.border))
            tryCompare(approval, "countdownSeconds", 10, 3000)
            const stop = NRThemeManager.safetyStop
            verify(near(badge.color, Qt.rgba(stop.r, stop.g, stop.b, 0.125)))
            verify(near(child(approval, "approvalCountdownText").color, stop))
            tryCompare(approval, "visible", false, 15000)
            waitStatus(id, "REJECTED")
            // The next showing starts over.
            const next = showInvite({})
            compare(approval.countdownSeconds, 60)
            click(approval, "approvalRejectArea")
            waitStatus(next, "REJECTED")
        }

        // The prompt's own title bar: its close fades the window out and
        // answers nothing; shown again, the prompt is whole and opaque.
        function test_4a_titleBarClose() {
            const id = showInvite({})
            const bar = child(approval, "approvalTitleBar")
            compare(bar.title, "Remote Access Request")
            const heading = child(approval, "approvalHeading")
            tryVerify(function() { return heading.mapToItem(approval.contentItem, 0, 0).y >= bar.height }, 5000,
                      "content under the title bar")
            tryVerify(function() { return approval.opacity === 1 }, 5000)
            const close = findChild(bar, "closeButton")
            verify(close)
            mouseClick(close, close.width / 2, close.height / 2)
            tryCompare(approval, "visible", false, 5000)
            wait(300)
            compare(peer.sessionStatus(id), "PENDING", "the close answered nothing")
            approval.show()
            approval.raise()
            verify(approval.visible)
            compare(approval.opacity, 1)
            compare(approval.countdownSeconds, 60)
            tryVerify(function() { return armed(approval) }, 3000)
            click(approval, "approvalRejectArea")
            waitStatus(id, "REJECTED")
        }

        // Return approves only once the person pressed or tabbed in the
        // prompt: an Enter typed elsewhere as it came up does nothing.
        function test_5_returnAfterTab() {
            const id = showInvite({})
            approval.requestActivate()
            tryVerify(function() { return approval.active })
            tryVerify(function() { return armed(approval) }, 3000)
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Enter)
            wait(200)
            verify(approval.visible)
            compare(peer.sessionStatus(id), "PENDING")
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Return)
            compare(approval.visible, false)
            tryVerify(function() { return tesselApp.isIncomingSessionActive }, 30000)
            tesselApp.endIncomingSession()
            tryVerify(function() { return !tesselApp.isIncomingSessionActive }, 30000)
        }

        // A click after arming approves: the session goes on.
        function test_6_clickApproves() {
            const id = showInvite({})
            tryVerify(function() { return armed(approval) }, 3000)
            click(approval, "approvalApproveArea")
            compare(approval.visible, false)
            tryVerify(function() { return tesselApp.isIncomingSessionActive }, 30000)
            waitStatus(id, "ACTIVE")
        }

        // While a technician holds this PC, he cannot approve his own
        // gateway connection through it: Approve stays off, Reject works.
        function test_7_gatewayDuringSession() {
            verify(!tesselApp.claimAcceptAllowed)
            gatewayWithdrawn.clear()
            const gw = peer.requestGateway("vnc")
            verify(gw !== "")
            tryCompare(gateway, "visible", true, 20000)
            compare(child(gateway, "approvalHeading").text, "Gateway Connection Request")
            compare(child(gateway, "approvalSubtitle").text, "A technician wants to open a VNC connection to this device")
            wait(1200)
            verify(!armed(gateway))
            gateway.requestActivate()
            tryVerify(function() { return gateway.active })
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Return)
            verify(gateway.visible)
            screenshots.saveAll(gateway, "gateway_approval")
            click(gateway, "approvalRejectArea")
            compare(gateway.visible, false)
            tryCompare(gatewayWithdrawn, "count", 1, 20000)
            compare(gatewayWithdrawn.signalArguments[0][0], gw)
            verify(tesselApp.isIncomingSessionActive)
        }

        function delegates(name) {
            const list = findChild(panel, "chatPanelList")
            const found = []
            const items = list.contentItem.children
            for (let i = 0; i < items.length; ++i) {
                const item = items[i]
                const hit = item.objectName === name ? item : findChild(item, name)
                if (hit)
                    found.push(hit)
            }
            return found
        }

        // The technician's markup shows as typed in the panel and the toast;
        // the person's reply goes out trimmed and reaches the technician.
        function test_8_chat() {
            panel.visible = true
            compare(findChild(panel, "chatPanelEmpty").visible, true)
            panel.visible = false
            const marked = "<b>bold</b> <img src=\"http://127.0.0.1:9/x.png\">"
            peer.sendChat(marked)
            tryVerify(function() { return tesselApp.receiverChatMessages.length === 1 }, 20000)
            tryCompare(panel, "visible", true)
            toast.message = tesselApp.receiverChatMessages[0].text
            toast.show()
            tryCompare(toast, "visible", true)
            const toastText = child(toast, "chatToastMessage")
            compare(toastText.text, marked)
            compare(toastText.textFormat, Text.PlainText)
            tryVerify(function() { return delegates("chatText").length === 1 })
            compare(delegates("chatText")[0].text, marked)
            compare(delegates("chatText")[0].textFormat, Text.PlainText)
            compare(delegates("chatSender")[0].text, "Technician")

            const input = findChild(panel, "chatPanelInput")
            const send = findChild(panel, "chatPanelSend")
            input.forceActiveFocus()
            input.text = "   "
            verify(!send.enabled)
            keyClick(Qt.Key_Return)
            compare(tesselApp.receiverChatMessages.length, 1)
            input.text = "  on my way  "
            verify(send.enabled)
            keyClick(Qt.Key_Return)
            compare(input.text, "")
            compare(tesselApp.receiverChatMessages.length, 2)
            compare(tesselApp.receiverChatMessages[1].sender, "agent")
            compare(tesselApp.receiverChatMessages[1].text, "on my way")
            tryVerify(function() { return peer.chatsFromPc().indexOf("on my way") >= 0 }, 20000)
            tryVerify(function() { return delegates("chatSender").length === 2 })
            const mine = delegates("chatBubble")[1]
            const theirs = delegates("chatBubble")[0]
            compare(delegates("chatSender")[1].text, "Me")
            verify(mine.x > theirs.x)
            verify(near(theirs.color, NRThemeManager.surfaceElevated))
            screenshots.saveAll(panel, "chat_panel")
            screenshots.saveAll(toast, "chat_toast")

            // The toast sits in the captured monitor's bottom-right corner.
            const screen = Qt.application.screens[0]
            compare(toast.x, screen.virtualX + screen.width - toast.width - 24)
            compare(toast.y, screen.virtualY + screen.height - toast.height - 72)
            click(toast, "chatToastReply")
            compare(replySpy.count, 1)
            click(toast, "chatToastClose")
            compare(toast.visible, false)
            compare(tesselApp.receiverChatMessages.length, 2)

            // Closed by the person, the panel stays closed for later lines.
            click(panel, "chatPanelCloseArea")
            compare(panel.userClosed, true)
            compare(panel.visible, false)
            peer.sendChat("still there?")
            tryVerify(function() { return tesselApp.receiverChatMessages.length === 3 }, 20000)
            compare(panel.visible, false)
        }

        // The technician's recording shows the notice; dismissed, it stays
        // away while the text stays, and comes back when the server records
        // as well.
        function test_9_recording() {
            verify(!notice.visible)
            peer.sendRelayText({ type: "RECORDING_STATE", recording: true, by: "controller" })
            tryCompare(notice, "visible", true, 20000)
            const text = child(notice, "recordingNoticeText")
            compare(text.text, tesselApp.incomingRecordingNotice)
            verify(text.text.indexOf("is recording this screen") >= 0)
            compare(text.textFormat, Text.PlainText)
            const screen = Qt.application.screens[0]
            tryCompare(notice, "y", screen.virtualY + 12)
            tryVerify(function() { return notice.x === screen.virtualX + Math.round((screen.width - notice.width) / 2) })
            verify(notice.width <= 520)
            screenshots.saveAll(notice, "recording_notice")
            click(notice, "recordingNoticeCloseArea")
            compare(notice.visible, false)
            peer.sendRelayText({ type: "RECORDING_STATE", recording: true, by: "controller" })
            wait(500)
            compare(notice.visible, false)
            compare(peer.relayRecording(true), 2)
            tryCompare(notice, "visible", true, 20000)
            verify(text.text.indexOf("on the server") >= 0)
            // Longer than the window allows: cut at the right, never wider than 520
            // (the window takes its new width once the window system resized it).
            tryCompare(notice, "width", 520, 5000)
            verify(text.truncated)
            screenshots.saveAll(notice, "recording_notice_both")
            // The technician stops; the server records on, a new text.
            peer.sendRelayText({ type: "RECORDING_STATE", recording: false, by: "controller" })
            tryVerify(function() { return text.text === "This session is being recorded on the server." }, 20000)
            verify(notice.visible)
            compare(peer.relayRecording(false), 2)
            tryCompare(notice, "visible", false, 20000)
            // After the end, a new recording shows again.
            compare(peer.relayRecording(true), 2)
            tryCompare(notice, "visible", true, 20000)
        }

        // How much ink a column of the overlay holds around a row, in pixels
        // of full cover.
        // Read from the alpha channel, or from the colour where the grab
        // came out opaque (on black).
        function inkAcross(image, x, y, channel) {
            const opaque = image.pixel(5, 5).a > 0.99
            let sum = 0
            for (let row = y - 12; row <= y + 12; ++row) {
                const c = image.pixel(x, row)
                sum += opaque ? c[channel] : c.a
            }
            return sum / 0.85
        }

        function test_a_ink_data() {
            return [
                { tag: "thickness 1", thickness: 1, width: 2 },
                { tag: "thickness 2", thickness: 2, width: 3 },
                { tag: "thickness 4", thickness: 4, width: 5 },
                { tag: "thickness 7", thickness: 7, width: 3 },
            ]
        }
        // The strokes land where the technician drew them, at the widths the
        // protocol's thickness maps to; the window is shaped to the ink.
        function test_a_ink(data) {
            tesselApp.clearReceiverAnnotations()
            tryCompare(overlay, "visible", false)
            peer.sendStroke({ tool: "pen", color: "#00ff00", thickness: data.thickness,
                              points: [[0.25, 0.5], [0.75, 0.5]] })
            tryCompare(overlay, "visible", true, 20000)
            const canvas = findChild(overlay.contentItem, "annotationCanvas")
            compare(overlay.width, Qt.application.screens[0].width)
            compare(overlay.height, Qt.application.screens[0].height)
            let image = null
            let ink = 0
            tryVerify(function() {
                image = grabImage(canvas)
                ink = inkAcross(image, overlay.width / 2, overlay.height / 2, "g")
                return Math.abs(ink - data.width) < 0.7
            }, 5000, "drawn " + ink + " px wide, not " + data.width)
            compare(inkAcross(image, overlay.width / 8, overlay.height / 2, "g"), 0)
            const shape = findChild(overlay, "annotationShape")
            verify(shape.maskContains(overlay.width / 2, overlay.height / 2), JSON.stringify(shape.strokes))
            verify(!shape.maskContains(overlay.width / 2, overlay.height / 4))
            verify(!shape.maskContains(10, overlay.height - 10))
            peer.sendClear()
            tryCompare(overlay, "visible", false, 20000)
        }

        function test_b_inkDefaults() {
            tesselApp.clearReceiverAnnotations()
            tryCompare(overlay, "visible", false)
            // No colour: the brand red; one point: no ink, but the badge.
            peer.sendStroke({ tool: "pen", thickness: 4, points: [[0.5, 0.25], [0.5, 0.75]] })
            peer.sendStroke({ tool: "pen", color: "#0000ff", thickness: 4, points: [[0.1, 0.1]] })
            tryVerify(function() { return tesselApp.receiverAnnotationStrokes.length === 2 }, 20000)
            tryCompare(overlay, "visible", true)
            const canvas = findChild(overlay.contentItem, "annotationCanvas")
            let image = null
            tryVerify(function() {
                image = grabImage(canvas)
                return inkAcross(image, overlay.width / 2, overlay.height / 2, "r") > 1
            }, 5000)
            // The brand red (#d8242f), at the ink's opacity over nothing.
            const c = image.pixel(overlay.width / 2, overlay.height / 2)
            verify(c.r > 0.6 && c.g < 0.2 && c.b < 0.25, "drawn in " + c)
            verify(inkAcross(image, overlay.width / 10, overlay.height / 10, "b") < 0.1)
            const badge = findChild(overlay.contentItem, "annotationBadgeText")
            compare(badge.text, "Annotation from " + tesselApp.incomingTechnicianName)
            compare(badge.textFormat, Text.PlainText)
            screenshots.saveAll(findChild(overlay.contentItem, "annotationBadge"), "annotation_badge")
        }

        // The session ends: every window goes.
        function test_z_sessionEnd() {
            toast.message = "bye"
            toast.show()
            verify(overlay.visible && notice.visible)
            tesselApp.endIncomingSession()
            tryVerify(function() { return !tesselApp.isIncomingSessionActive }, 30000)
            tryCompare(overlay, "visible", false)
            tryCompare(notice, "visible", false)
            compare(toast.visible, false)
            compare(panel.visible, false)
            compare(tesselApp.receiverChatMessages.length, 0)
        }
    }
}

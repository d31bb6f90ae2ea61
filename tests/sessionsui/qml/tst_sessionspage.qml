import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"
import "../../devicesui/qml/fixture.js" as F

// The sessions page with the program's own session list model, signed in
// against the reference server.
Item {
    id: testRoot
    width: 1100
    height: 760

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: pageComponent
        SessionsPage {
            width: testRoot.width
            height: testRoot.height
        }
    }

    SignalSpy {
        id: filterSpy
        target: sessionListModel
        signalName: "statusFilterChanged"
    }

    SignalSpy {
        id: pageSpy
        target: sessionListModel
        signalName: "pageChanged"
    }

    SignalSpy {
        id: terminateFailed
        target: sessionListModel
        signalName: "sessionTerminateFailed"
    }

    function contentBlocks(page) {
        return ["sessionSkeleton", "sessionLoadError", "sessionEmptyState", "sessionRows"].filter(function(name) {
            return findChildIn(page, name).visible
        })
    }

    function findChildIn(parent, name) {
        return states.findChild(parent, name)
    }

    // An organisation without sessions: loading, failures and the empty state.
    TestCase {
        id: states
        name: "SessionsPageStates"
        when: windowShown

        property string token: ""

        function initTestCase() {
            token = F.signInNewOrg(states, "sessstates", "sessionsui.test")
        }

        // A page asks for its list as it is made: that answer is awaited, so
        // no request of this case reaches the next case's scripted answers.
        function cleanup() {
            F.clearScript()
            F.release()
            tryCompare(sessionListModel, "loading", false, 20000)
        }

        function test_heldFetchThenEmpty() {
            F.script(states, token, "/sessions", 0, "", true)
            const page = createTemporaryObject(pageComponent, testRoot)
            F.waitHeld(states, token, 1)
            compare(testRoot.contentBlocks(page), ["sessionSkeleton"])
            waitForRendering(page)
            compare(screenshots.saveAll(page.Window.window, "sessions_loading").length, 4)
            F.release()
            tryCompare(sessionListModel, "loading", false, 20000)
            compare(testRoot.contentBlocks(page), ["sessionEmptyState"])
            waitForRendering(page)
            compare(screenshots.saveAll(page.Window.window, "sessions_empty").length, 4)
        }

        // A failed fetch of an empty list never reads as an empty history.
        function test_failureThenRetry_data() {
            return [
                { tag: "403", status: 403, text: "You do not have permission to view this list." },
                { tag: "500", status: 500, text: "The server could not answer. Please try again in a moment." },
            ]
        }

        function test_failureThenRetry(data) {
            F.script(states, token, "/sessions", data.status)
            const page = createTemporaryObject(pageComponent, testRoot)
            tryCompare(findChild(page, "sessionLoadError"), "visible", true, 20000)
            compare(testRoot.contentBlocks(page), ["sessionLoadError"])
            compare(findChild(page, "loadErrorMessage").text, qsTranslate("NRListFetchFailure", data.text))
            if (data.status === 500) {
                waitForRendering(page)
                compare(screenshots.saveAll(page.Window.window, "sessions_load_error").length, 4)
            }
            // Held twice: a request of the failed page still on its way may
            // take the first hold, and the retry's own must wait as well.
            F.script(states, token, "/sessions", 0, "", true, 2)
            mouseClick(findChild(page, "loadErrorRetry"))
            F.waitHeld(states, token, 1)
            compare(testRoot.contentBlocks(page), ["sessionSkeleton"])
            F.release()
            tryCompare(findChild(page, "sessionEmptyState"), "visible", true, 20000)
            compare(testRoot.contentBlocks(page), ["sessionEmptyState"])
        }

        function test_durations_data() {
            return [
                { tag: "zero", s: 0, text: "-" }, { tag: "negative", s: -5, text: "-" },
                { tag: "59", s: 59, text: "59s" }, { tag: "60", s: 60, text: "1m 0s" },
                { tag: "125", s: 125, text: "2m 5s" }, { tag: "3599", s: 3599, text: "59m 59s" },
                { tag: "3600", s: 3600, text: "1h 0m" }, { tag: "3725", s: 3725, text: "1h 2m" },
                { tag: "86400", s: 86400, text: "24h 0m" },
            ]
        }

        function test_durations(data) {
            const page = createTemporaryObject(pageComponent, testRoot)
            compare(page.formatDuration(data.s), data.text)
        }

        function test_statusTable_data() {
            return [
                { tag: "ACTIVE", label: "Active", token: "safetyRun" },
                { tag: "CONNECTING", label: "Connecting", token: "safetyWarning" },
                { tag: "TERMINATED", label: "Terminated", token: "textMuted" },
                { tag: "REJECTED", label: "Rejected", token: "safetyStop" },
                { tag: "PENDING_APPROVAL", label: "Pending", token: "safetyInfo" },
                { tag: "SUSPENDED", raw: "SUSPENDED", token: "textMuted" },
                { tag: "empty", raw: "", token: "textMuted" },
            ]
        }

        function test_statusTable(data) {
            const page = createTemporaryObject(pageComponent, testRoot)
            const status = data.tag === "empty" ? "" : data.tag
            compare(page.statusLabel(status), data.label !== undefined ? qsTranslate("SessionsPage", data.label) : data.raw)
            compare(Qt.colorEqual(page.statusColor(status), NRThemeManager[data.token]), true)
        }
    }

    // An organisation with sessions of every kind on one device.
    TestCase {
        id: rows
        name: "SessionsPageRows"
        when: windowShown && states.completed

        property string token: ""
        property var ids: []

        function initTestCase() {
            token = F.signInNewOrg(rows, "sessrows", "sessionsui.test")
            const device = F.seed(rows, token, [{ hostname: "sess-host" }])[0]
            const markup = F.seed(rows, token, [{ hostname: "<b>bold</b><img src=\"http://127.0.0.1:9/x.png\">" }])[0]
            const t0 = Date.UTC(2024, 2, 1, 3, 4, 5)
            ids = F.seedSessions(rows, token, [
                { deviceId: device, status: "TERMINATED", startedAt: t0, endedAt: t0 + 3725000 },
                { deviceId: device, status: "REJECTED", startedAt: t0 + 1000 },
                { deviceId: device, status: "PENDING_APPROVAL", startedAt: t0 + 2000 },
                { deviceId: device, status: "CONNECTING", startedAt: t0 + 3000 },
                { deviceId: device, status: "ACTIVE", gatewayProtocol: "ssh", startedAt: t0 + 4000 },
                { deviceId: device, status: "ACTIVE", sharedBy: { tenantName: "Partner Co" }, startedAt: t0 + 5000 },
                { deviceId: markup, status: "ACTIVE", startedAt: t0 + 6000 },
                { deviceId: device, status: "ACTIVE", startedAt: t0 + 7000 },
            ])
        }

        // A page asks for its list as it is made: that answer is awaited, so
        // no request of this case reaches the next case's scripted answers.
        function cleanup() {
            F.clearScript()
            F.release()
            tryCompare(sessionListModel, "loading", false, 20000)
        }

        function rowOf(page, index) {
            const row = findChild(page, "sessionRow_" + ids[index])
            verify(row, "row " + index)
            return row
        }

        function openPage() {
            const page = createTemporaryObject(pageComponent, testRoot)
            tryCompare(findChild(page, "sessionRows"), "visible", true, 20000)
            tryVerify(function() { return findChild(page, "sessionRow_" + ids[0]) !== null })
            // The rows may be an earlier page's while the page's own fetch is
            // still on its way to the server, where it would take a failure
            // a test scripts next.
            tryCompare(sessionListModel, "loading", false, 20000)
            return page
        }

        function test_rows() {
            const page = openPage()
            const ended = rowOf(page, 0)
            compare(findChild(ended, "statusLabel").text, qsTranslate("SessionsPage", "Terminated"))
            compare(findChild(ended, "durationText").text, "1h 2m")
            compare(findChild(ended, "startedText").text, "2024-03-01\u00a012:04:05\u00a0+09:00")
            compare(findChild(ended, "terminateButton").visible, false)
            compare(findChild(rowOf(page, 1), "durationText").text, "-")
            compare(findChild(rowOf(page, 2), "statusLabel").text, qsTranslate("SessionsPage", "Pending"))
            compare(findChild(rowOf(page, 2), "terminateButton").visible, false)
            compare(findChild(rowOf(page, 3), "terminateButton").visible, true)

            const gateway = rowOf(page, 4)
            compare(findChild(gateway, "gatewayBadge").visible, true)
            compare(findChild(gateway, "sharedBadge").visible, false)
            compare(gateway.height, 56)
            compare(findChild(ended, "gatewayBadge").visible, false)

            const shared = rowOf(page, 5)
            compare(shared.height, 76)
            compare(findChild(shared, "sharedBadge").visible, true)
            compare(findChild(shared, "sharedBadgeLabel").text, "공유 · Partner Co")
            compare(findChild(shared, "technicianIdText").visible, true)
            verify(findChild(shared, "technicianIdText").text.indexOf("ID ") === 0)
            compare(findChild(shared, "terminateButton").visible, false)

            const markup = findChild(rowOf(page, 6), "deviceText")
            compare(markup.textFormat, Text.PlainText)
            compare(markup.text, "<b>bold</b><img src=\"http://127.0.0.1:9/x.png\">")

            // The badge's colour, read from the drawn pixels.
            const badge = findChild(rowOf(page, 7), "statusBadge")
            tryVerify(function() { return badge.width > 0 })
            // A grab of a nested item alone comes out blank: the window's
            // pixels, grabbed again until a loaded machine has drawn the row.
            // The grab renders the scene as it stands; waiting for a frame
            // first would take seconds when nothing else moves.
            const run = NRThemeManager.safetyRun
            function badgeDrawn() {
                const image = grabImage(testRoot)
                const origin = badge.mapToItem(testRoot, 0, 0)
                for (let x = Math.floor(origin.x); x < origin.x + badge.width; ++x) {
                    for (let y = Math.floor(origin.y); y < origin.y + badge.height; ++y) {
                        const p = image.pixel(x, y)
                        if (Math.abs(p.r - run.r) < 0.08 && Math.abs(p.g - run.g) < 0.08 && Math.abs(p.b - run.b) < 0.08)
                            return true
                    }
                }
                return false
            }
            tryVerify(badgeDrawn, 30000, "the active badge is drawn in the run colour")
            compare(screenshots.saveAll(page.Window.window, "sessions_rows").length, 4)
        }

        function test_chips() {
            const page = openPage()
            // The chip already selected changes nothing, so nothing is fetched
            // (the model fetches on every change of filter or page).
            filterSpy.clear()
            pageSpy.clear()
            mouseClick(findChild(page, "chip_ALL"))
            compare(filterSpy.count, 0)
            compare(pageSpy.count, 0)
            mouseClick(findChild(page, "chip_ACTIVE"))
            compare(filterSpy.count, 1)
            compare(page._activeFilter, "ACTIVE")
            compare(sessionListModel.statusFilter, "ACTIVE")
            compare(sessionListModel.loading, true)
            tryCompare(sessionListModel, "loading", false, 20000)
            tryCompare(sessionListModel, "count", 4, 20000)
            mouseClick(findChild(page, "chip_ALL"))
            compare(sessionListModel.statusFilter, "")
            tryCompare(sessionListModel, "count", ids.length, 20000)
        }

        function test_failedRefreshKeepsRows() {
            const page = openPage()
            F.script(rows, token, "/sessions", 500)
            sessionListModel.refresh()
            compare(sessionListModel.loading, true)
            tryCompare(sessionListModel, "loading", false, 20000)
            compare(sessionListModel.errorMessage !== "", true)
            compare(testRoot.contentBlocks(page), ["sessionRows"])
            compare(findChild(page, "sessionLoadError").visible, false)
        }

        function test_terminateRefused() {
            const page = openPage()
            F.script(rows, token, "/sessions/" + ids[3], 403, "", false, 1, "DELETE")
            terminateFailed.clear()
            mouseClick(findChild(rowOf(page, 3), "terminateButton"))
            const dialog = findChild(page, "terminateConfirmDialog")
            tryCompare(dialog, "visible", true, 20000)
            compare(dialog.sessionId, ids[3])
            compare(dialog.deviceName, "sess-host")
            mouseClick(findChild(dialog.contentItem, "terminateConfirm"))
            compare(dialog.visible, false)
            tryCompare(terminateFailed, "count", 1, 20000)
            compare(terminateFailed.signalArguments[0][0],
                    qsTranslate("NRActionFailure", "Could not end the session.") + " "
                    + qsTranslate("NRActionFailure", "You do not have permission to do this."))
        }

        function test_terminateAccepted() {
            const page = openPage()
            const target = rowOf(page, 7)
            mouseClick(findChild(target, "terminateButton"))
            const dialog = findChild(page, "terminateConfirmDialog")
            tryCompare(dialog, "visible", true, 20000)
            compare(findChild(dialog.contentItem, "terminateQuestion").text,
                    qsTranslate("SessionsPage", "Terminate the session with %1?").arg("sess-host"))
            waitForRendering(dialog.contentItem)
            compare(screenshots.saveAll(dialog, "sessions_terminate_confirm").length, 4)
            mouseClick(findChild(dialog.contentItem, "terminateConfirm"))
            compare(dialog.visible, false)
            tryVerify(function() {
                const row = findChild(page, "sessionRow_" + ids[7])
                return row !== null && findChild(row, "statusLabel").text === qsTranslate("SessionsPage", "Terminated")
            }, 15000)
            compare(findChild(rowOf(page, 7), "terminateButton").visible, false)
        }

        function test_cancelKeepsSession() {
            const page = openPage()
            mouseClick(findChild(rowOf(page, 3), "terminateButton"))
            const dialog = findChild(page, "terminateConfirmDialog")
            tryCompare(dialog, "visible", true, 20000)
            mouseClick(findChild(dialog.contentItem, "terminateCancel"))
            compare(dialog.visible, false)
            compare(findChild(rowOf(page, 3), "statusLabel").text, qsTranslate("SessionsPage", "Connecting"))
        }

        function test_recordingsLayerSwap() {
            const page = openPage()
            const recordings = findChild(page, "recordingsPage")
            compare(recordings.visible, false)
            mouseClick(findChild(page, "viewRecordingsButton"))
            compare(recordings.visible, true)
            compare(findChild(page, "sessionListLayer").visible, false)
            mouseClick(findChild(recordings, "recordingsBackButton"))
            compare(recordings.visible, false)
            compare(findChild(page, "sessionListLayer").visible, true)
        }

        function test_zz_pager() {
            const device = F.seed(rows, token, [{ hostname: "pager-host" }])[0]
            const more = []
            for (let i = 0; i < 15; ++i)
                more.push({ deviceId: device, status: "TERMINATED", startedAt: Date.UTC(2023, 0, 1) + i * 1000 })
            F.seedSessions(rows, token, more)
            const page = openPage()
            tryCompare(sessionListModel, "totalPages", 2, 20000)
            const pager = findChild(page, "sessionPager")
            tryCompare(pager, "visible", true, 20000)
            compare(findChild(pager, "pagerPrevious").opacity, 0.4)
            mouseClick(findChild(pager, "pagerPrevious"))
            compare(sessionListModel.page, 1)
            mouseClick(findChild(pager, "pagerNext"))
            compare(sessionListModel.page, 2)
            tryCompare(sessionListModel, "loading", false, 20000)
            tryCompare(sessionListModel, "count", 3, 20000)
            compare(findChild(pager, "pagerNext").opacity, 0.4)
            compare(findChild(pager, "pagerText").text, qsTranslate("ListPager", "Page") + " 2 / 2")
        }
    }
}

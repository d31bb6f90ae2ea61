import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"
import "../../devicesui/qml/fixture.js" as F

// The audit log page and its keyboard-driven action filter with the
// program's audit model on the reference server.
Item {
    id: testRoot
    width: 1200
    height: 800

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    property int windowEscapes: 0

    // A window-wide Escape, as the main window has one.
    Shortcut {
        sequence: "Escape"
        onActivated: testRoot.windowEscapes += 1
    }

    Component {
        id: pageComponent
        AuditLogsPage {
            width: testRoot.width
            height: testRoot.height
        }
    }

    SignalSpy { id: auditLoading; target: auditLogModel; signalName: "loadingChanged" }

    TestCase {
        id: audit
        name: "AuditLogsPage"
        when: windowShown

        property string token: ""

        function initTestCase() {
            NRI18n.switchLanguage("en")
            token = F.signInNewOrg(audit, "audit", "adminui.test")
        }

        function cleanup() {
            F.clearScript()
            F.release()
        }

        function loaded() {
            tryVerify(function() { return !auditLogModel.loading }, 10000)
        }

        function rowItems(page) {
            const list = findChild(page, "auditList")
            const out = []
            for (let i = 0; i < list.count; ++i) {
                list.currentIndex = i
                out.push(list.currentItem)
            }
            return out
        }

        function shownLines(row) {
            const names = ["detailTarget", "detailDirect", "detailViewerToken", "detailFingerprint", "detailRevoked",
                           "detailJoined", "detailDropped", "detailCache", "detailReason"]
            const out = []
            for (const n of names) {
                const item = findChild(row, n)
                if (item.visible)
                    out.push(item.text)
            }
            return out
        }

        function test_formatDuration_data() {
            return [
                { tag: "zero", ms: 0, want: "0s" },
                { tag: "half up", ms: 1500, want: "2s" },
                { tag: "just under half", ms: 1499, want: "1s" },
                { tag: "minute", ms: 59500, want: "1m 0s" },
                { tag: "hours", ms: (62 * 60 + 5) * 1000, want: "1h 2m" },
                { tag: "negative", ms: -4000, want: "0s" },
                { tag: "small negative", ms: -400, want: "0s" },
            ]
        }
        function test_formatDuration(data) {
            const page = createTemporaryObject(pageComponent, testRoot)
            compare(page.formatDuration(data.ms), data.want)
        }

        function test_colourAndRoute() {
            const page = createTemporaryObject(pageComponent, testRoot)
            compare(page.actionColor("SESSION_CREATED"), NRThemeManager.safetyRun)
            compare(page.actionColor("SESSION_TERMINATED"), NRThemeManager.safetyStop)
            compare(page.actionColor("LOGIN_SUCCESS"), NRThemeManager.safetyInfo)
            compare(page.actionColor("LOGIN_FAILED"), NRThemeManager.safetyStop)
            compare(page.actionColor("DEVICE_REGISTERED"), NRThemeManager.safetyInfo)
            compare(page.actionColor("session_created"), NRThemeManager.textMuted)
            compare(page.actionColor("LOGOUT"), NRThemeManager.textMuted)
            compare(page.viewerRouteText("viewer-token"), "viewer token")
            compare(page.viewerRouteText("share"), "share link")
            compare(page.viewerRouteText("control-grant"), "previous controller")
            compare(page.viewerRouteText("api"), "api")
            compare(page.viewerRouteText(""), "-")
            compare(page.filterOptions.length, 53)
            compare(page.filterOptions.filter(function(o) { return o.header === true }).length, 7)
        }

        // Seeded entries of every detail kind and the lines each row shows,
        // in the server's order (newest first).
        function test_detailLines() {
            const base = Date.parse("2026-03-07T01:00:00Z")
            const entries = [
                { action: "SSH_SESSION_CLOSED", target: "10.0.0.5:22", durationMs: 3725000 },
                { action: "SSH_SESSION_OPENED", target: "10.0.0.6:22", durationMs: -1 },
                { action: "FILE_UPLOAD", target: "a.txt", durationMs: 0 },
                { action: "SESSION_DIRECT_CREDENTIALS_ISSUED", directCredentials: { callerIp: "198.51.100.7", startedFrom: "" } },
                { action: "SESSION_DIRECT_CREDENTIALS_ISSUED", directCredentials: { callerIp: "198.51.100.7", startedFrom: "198.51.100.7", sameAddress: true } },
                { action: "SESSION_DIRECT_CREDENTIALS_ISSUED", directCredentials: { callerIp: "198.51.100.7", startedFrom: "203.0.113.9", sameAddress: false } },
                { action: "SESSION_VIEWER_TOKEN_ISSUED", viewerToken: { route: "share", expiresAt: "2026-03-07T03:00:00Z", fingerprint: "ab12" } },
                { action: "SESSION_VIEWER_TOKEN_REVOKED", viewerToken: { fingerprint: "cd34" } },
                { action: "SESSION_VIEWER_JOIN", viewerToken: {} },
                { action: "SESSION_CONTROL_GRANT", revokedViewers: { fingerprints: ["f1", "f2", "f3", "f4", "f5"], count: 60 } },
                { action: "SESSION_CONTROL_GRANT", revokedViewers: { fingerprints: ["f1", "f2"], count: 0 } },
                { action: "SESSION_CONTROL_GRANT", revokedViewers: { fingerprints: [], count: 60 } },
                { action: "DEVICE_APPROVAL_CONFIG_CHANGED", cacheWriteFailed: true, reason: "<b>policy</b>" },
                { action: "LOGOUT" },
                { action: "SESSION_CREATED", sharedFrom: { tenantName: "Partner Org" }, target: "pc-1" },
                { action: "SESSION_CREATED", sharedFrom: "not an object" },
            ]
            const want = [
                ["10.0.0.5:22  1h 2m"],
                ["10.0.0.6:22"],
                ["a.txt  0s"],
                ["Polled from 198.51.100.7 · started from -  address not known"],
                ["Polled from 198.51.100.7 · started from 198.51.100.7  same address"],
                ["Polled from 198.51.100.7 · started from 203.0.113.9  different address"],
                ["share link · expires 2026-03-07\u00a012:00:00\u00a0+09:00", "fingerprint ab12"],
                ["revoked fingerprint cd34"],
                ["joined with fingerprint -"],
                ["dropped viewer tokens: f1, f2, f3 and 57 more"],
                ["dropped viewer tokens: f1, f2"],
                ["-"],
                ["not written to the cache (the action itself applied)", "<b>policy</b>"],
                ["-"],
                ["pc-1"],
                ["-"],
            ]
            for (let i = 0; i < entries.length; ++i)
                entries[i].createdAt = base + i * 1000
            const ids = F.api("POST", "/test/console/audit", { entries: entries }, token)
            compare(ids.status, 201, JSON.stringify(ids.body))
            const page = createTemporaryObject(pageComponent, testRoot)
            loaded()
            // The seeded entries are the oldest of the organisation: the last rows.
            const all = rowItems(page)
            verify(all.length >= entries.length)
            const rows = all.slice(all.length - entries.length)
            for (let i = 0; i < entries.length; ++i) {
                const row = rows[entries.length - 1 - i]
                compare(row.action, entries[i].action)
                compare(shownLines(row), want[i], entries[i].action + " #" + i)
                const tall = entries[i].action === "SESSION_VIEWER_TOKEN_ISSUED" || (entries[i].sharedFrom && entries[i].sharedFrom.tenantName)
                compare(row.height, tall ? 72 : 48, "height #" + i)
                compare(findChild(row, "auditSharedBadge").visible, !!(entries[i].sharedFrom && entries[i].sharedFrom.tenantName))
                compare(findChild(row, "auditDevice").text, "-")
                compare(findChild(row, "detailReason").textFormat, Text.PlainText)
            }
            const shared = rows[1]
            compare(findChild(shared, "auditSharedBadge").organization, "Partner Org")
            verify(findChild(shared, "auditActorId").text.indexOf("ID ") === 0)
            compare(findChild(rows[0], "auditTime").text, "2026-03-07\u00a010:00:15\u00a0+09:00")
            waitForRendering(page)
            screenshots.saveAll(page.Window.window, "audit_rows")
        }

        function openPage() {
            const page = createTemporaryObject(pageComponent, testRoot)
            loaded()
            const button = findChild(page, "auditFilterButton")
            tryVerify(function() { return button.width === 200 })
            button.forceActiveFocus()
            return page
        }

        function cursorKey(page) {
            const list = findChild(page, "auditFilterOptions")
            return page.filterOptions[list.currentIndex].key
        }

        // Type-ahead on the closed and the open list.
        function test_typeAhead() {
            const page = openPage()
            auditLoading.clear()
            keyClick("s")
            compare(page._filterDropdownOpen, true)
            compare(cursorKey(page), "SESSION_CREATED")
            compare(auditLogModel.actionFilter, "")
            keyClick("s")
            compare(cursorKey(page), "SESSION_TERMINATED")
            waitForRendering(page)
            screenshots.saveAll(page.Window.window, "audit_filter_open")
            // A switch of language leaves the cursor where it was.
            compare(cursorKey(page), "SESSION_TERMINATED")
            keyClick(Qt.Key_Escape)
            compare(page._filterDropdownOpen, false)
            compare(findChild(page, "auditFilterButton").activeFocus, true)

            keyClick("s")
            keyClick("e")
            compare(cursorKey(page), "SESSION_CREATED")
            keyClick("s")
            compare(cursorKey(page), "SESSION_CREATED")
            // The search ends after a pause.
            tryCompare(page, "_typedText", "", 5000)
            keyClick("d")
            compare(cursorKey(page), "DEVICE_CLAIMED")
            keyClick(Qt.Key_Escape)
            compare(auditLoading.count, 0)

            // Nothing matches x: the list stays closed and the key goes on.
            keyClick("x")
            compare(page._filterDropdownOpen, false)
            // Held Ctrl: nothing.
            keyClick("s", Qt.ControlModifier)
            compare(page._filterDropdownOpen, false)

            // a: ALERT_RULE_TEST, then All past the end.
            keyClick("a")
            compare(cursorKey(page), "ALERT_RULE_TEST")
            keyClick("a")
            compare(cursorKey(page), "")
            keyClick("a")
            compare(cursorKey(page), "ALERT_RULE_TEST")
            keyClick(Qt.Key_Escape)
            compare(auditLoading.count, 0)

            // In Korean the first option reads 전체, which a does not find.
            NRI18n.switchLanguage("ko")
            try {
                tryCompare(page, "_typedText", "", 5000)
                keyClick("a")
                compare(cursorKey(page), "ALERT_RULE_TEST")
                keyClick("a")
                compare(cursorKey(page), "ALERT_RULE_TEST")
                compare(findChild(page, "auditFilterLabel").text, "전체")
                keyClick(Qt.Key_Escape)
            } finally {
                NRI18n.switchLanguage("en")
            }
        }

        // The keys of the open list and the choice.
        function test_keys() {
            const page = openPage()
            keyClick(Qt.Key_Down)
            compare(page._filterDropdownOpen, true)
            compare(cursorKey(page), "")
            keyClick(Qt.Key_Up)
            compare(cursorKey(page), "")
            keyClick(Qt.Key_PageDown)
            compare(cursorKey(page), "SESSION_APPROVED")
            keyClick(Qt.Key_End)
            compare(cursorKey(page), "ALERT_RULE_TEST")
            const list = findChild(page, "auditFilterOptions")
            const last = list.itemAtIndex(list.currentIndex)
            verify(last !== null)
            const inView = last.mapToItem(list, 0, 0)
            verify(inView.y >= 0 && inView.y + last.height <= list.height + 0.5, "last entry wholly shown")
            keyClick(Qt.Key_PageDown)
            compare(cursorKey(page), "ALERT_RULE_TEST")
            keyClick(Qt.Key_PageUp)
            compare(cursorKey(page), "EXEC_COMMAND")
            keyClick(Qt.Key_Home)
            compare(cursorKey(page), "")
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            compare(cursorKey(page), "LOGOUT")
            keyClick(Qt.Key_Down)
            compare(cursorKey(page), "SESSION_CREATED")
            keyClick(Qt.Key_Return)
            compare(page._filterDropdownOpen, false)
            compare(auditLogModel.actionFilter, "SESSION_CREATED")
            compare(findChild(page, "auditFilterLabel").text, "SESSION_CREATED")
            loaded()

            // The same choice again closes and asks nothing.
            keyClick(Qt.Key_Space)
            compare(cursorKey(page), "SESSION_CREATED")
            auditLoading.clear()
            keyClick(Qt.Key_Enter)
            compare(page._filterDropdownOpen, false)
            compare(auditLoading.count, 0)

            // Escape in the open list is the list's, not the window's.
            testRoot.windowEscapes = 0
            keyClick(Qt.Key_Return)
            compare(page._filterDropdownOpen, true)
            keyClick(Qt.Key_Escape)
            compare(page._filterDropdownOpen, false)
            compare(testRoot.windowEscapes, 0)
            keyClick(Qt.Key_Escape)
            compare(testRoot.windowEscapes, 1)

            // A long action name keeps both ends.
            auditLogModel.setActionFilter("SESSION_DIRECT_CREDENTIALS_ISSUED")
            const label = findChild(page, "auditFilterLabel")
            compare(label.elide, Text.ElideMiddle)
            tryCompare(label, "truncated", true)
            loaded()
            waitForRendering(page)
            screenshots.saveAll(page.Window.window, "audit_filter_long")
            auditLogModel.setActionFilter("")
            loaded()
        }

        // A still pointer never takes the cursor; a real move does.
        function test_pointer() {
            const page = openPage()
            const button = findChild(page, "auditFilterButton")
            // Where the list's fourth entry will lie once open.
            const spot = button.mapToItem(page, button.width - 100, button.height + 4 + 4 + 26 + 2 + 32 + 2 + 16)
            mouseMove(page, spot.x, spot.y)
            tryVerify(function() { return page._filterPointer !== undefined })
            keyClick(Qt.Key_Return)
            compare(page._filterDropdownOpen, true)
            compare(cursorKey(page), "")
            const list = findChild(page, "auditFilterOptions")
            waitForRendering(list)
            compare(cursorKey(page), "")
            // Moving onto the next option takes the cursor there.
            mouseMove(page, spot.x, spot.y + 34)
            mouseMove(page, spot.x + 1, spot.y + 35)
            tryCompare(page, "_filterPointer", Qt.point(Math.round(spot.x + 1), Math.round(spot.y + 35)))
            tryVerify(function() { return cursorKey(page) === "LOGIN_FAILED" }, 5000, cursorKey(page))
            // A click on the content area closes without choosing.
            mouseClick(page, page.width / 2, page.height - 60)
            compare(page._filterDropdownOpen, false)
            compare(auditLogModel.actionFilter, "")
        }

        // The page hidden with the list open closes it and lets keys go.
        function test_hiddenCloses() {
            const page = openPage()
            keyClick(Qt.Key_Down)
            compare(page._filterDropdownOpen, true)
            page.visible = false
            compare(page._filterDropdownOpen, false)
            compare(page._typedText, "")
            compare(findChild(page, "auditFilterOptions").activeFocus, false)
            page.visible = true
            compare(page._filterDropdownOpen, false)
        }

        // A failed fetch over no rows shows the error block; retry recovers.
        function test_errorAndEmpty() {
            const page = createTemporaryObject(pageComponent, testRoot)
            loaded()
            // An action the organisation never wrote: nothing to show.
            auditLogModel.setActionFilter("PATCH_SCHEDULED")
            loaded()
            compare(findChild(page, "auditEmpty").visible, true)
            waitForRendering(page)
            screenshots.saveAll(page.Window.window, "audit_empty")
            F.script(audit, token, "/audit-logs", 500)
            auditLogModel.refresh()
            loaded()
            const error = findChild(page, "auditLoadError")
            tryCompare(error, "visible", true)
            compare(error.message, "The server could not answer. Please try again in a moment.")
            compare(findChild(page, "auditEmpty").visible, false)
            waitForRendering(page)
            screenshots.saveAll(page.Window.window, "audit_error")
            const retry = findChild(error, "loadErrorRetry")
            let last = null
            tryVerify(function() {
                const p = retry.mapToItem(null, 0, 0)
                const same = retry.width > 0 && last !== null && last.x === p.x && last.y === p.y
                last = p
                return same
            })
            mouseClick(retry)
            loaded()
            compare(error.visible, false)
            compare(findChild(page, "auditEmpty").visible, true)
            compare(findChild(page, "auditFilterLabel").text, "PATCH_SCHEDULED")
        }

        // Sign-out turns the button back to All with no action of the page.
        function test_signOutResets() {
            const page = createTemporaryObject(pageComponent, testRoot)
            loaded()
            auditLogModel.setActionFilter("LOGOUT")
            loaded()
            tesselApp.logout()
            tryCompare(tesselApp, "isAuthenticated", false, 15000)
            tryCompare(findChild(page, "auditFilterLabel"), "text", "All")
            compare(findChild(page, "auditEmpty").visible, true)
            token = F.signInAs(audit, "audit@adminui.test", "pw-audit-Secret1")
        }
    }
}

import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"
import "../../devicesui/qml/fixture.js" as F

// The recordings page and its playback window with the program's own
// recording list model, signed in against the reference server.
Item {
    id: testRoot
    width: 1100
    height: 700

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: pageComponent
        RecordingsPage {
            width: testRoot.width
            height: testRoot.height
        }
    }

    function blocks(page, test) {
        return ["recordingsSkeleton", "recordingsEmptyState", "recordingRows"].filter(function(name) {
            return test.findChild(page, name).visible
        })
    }

    // A failed first fetch: the banner alone.
    TestCase {
        id: empty
        name: "RecordingsEmpty"
        when: windowShown

        property string token: ""

        function initTestCase() {
            token = F.signInNewOrg(empty, "recempty", "sessionsui.test")
        }

        // A page asks for its list as it is made: that answer is awaited, so
        // no request of this case reaches the next case's scripted answers.
        function cleanup() {
            F.clearScript()
            F.release()
            tryCompare(recordingListModel, "loading", false, 20000)
        }

        function test_emptyThenFailure() {
            const page = createTemporaryObject(pageComponent, testRoot)
            tryCompare(recordingListModel, "loading", false, 20000)
            compare(testRoot.blocks(page, empty), ["recordingsEmptyState"])
            compare(findChild(page, "recordingsErrorBanner").visible, false)
            waitForRendering(page)
            compare(screenshots.saveAll(page.Window.window, "recordings_empty").length, 4)

            F.script(empty, token, "/sessions/recordings", 500)
            const failed = createTemporaryObject(pageComponent, testRoot)
            tryCompare(findChild(failed, "recordingsErrorBanner"), "visible", true, 20000)
            compare(findChild(failed, "recordingsErrorText").text,
                    qsTranslate("NRListFetchFailure", "The server could not answer. Please try again in a moment."))
            compare(testRoot.blocks(failed, empty), [])
            waitForRendering(failed)
            compare(screenshots.saveAll(failed.Window.window, "recordings_error").length, 4)
        }

        function test_durations_data() {
            return [
                { tag: "zero", s: 0, text: "-" }, { tag: "negative", s: -1, text: "-" },
                { tag: "45", s: 45, text: "45s" }, { tag: "60", s: 60, text: "1m 0s" },
                { tag: "125", s: 125, text: "2m 5s" }, { tag: "3600", s: 3600, text: "1h 0m 0s" },
                { tag: "3725", s: 3725, text: "1h 2m 5s" },
            ]
        }

        function test_durations(data) {
            const page = createTemporaryObject(pageComponent, testRoot)
            compare(page.formatDuration(data.s), data.text)
        }

        // The playback address keeps a path before the REST interface and
        // carries the session id as one encoded segment.
        function test_playbackAddress_data() {
            return [
                { tag: "plain", url: "https://srv.example:8443/api/v1/sessions/abc/recording/download", id: "abc",
                  expected: "https://srv.example:8443/sessions/abc/playback" },
                { tag: "prefix", url: "https://srv.example/norvik/api/v1/sessions/abc/recording/download", id: "abc",
                  expected: "https://srv.example/norvik/sessions/abc/playback" },
                { tag: "delimiters", url: "https://srv.example/api/v1/sessions/x/recording/download", id: "a/b?c#d",
                  expected: "https://srv.example/sessions/a%2Fb%3Fc%23d/playback" },
                { tag: "no api", url: "https://srv.example/sessions/x", id: "x", expected: "" },
                { tag: "empty", url: "", id: "x", expected: "" },
            ]
        }

        function test_playbackAddress(data) {
            const page = createTemporaryObject(pageComponent, testRoot)
            const win = page.playbackWindow
            win.sessionId = data.id
            win.downloadUrl = data.url
            compare(win.webPlaybackUrl(), data.expected)
            urlRecorder.clear()
            win.show()
            tryCompare(win, "visible", true, 20000)
            const player = findChild(win.contentItem, "openPlayerButton")
            compare(player.active, data.expected !== "")
            compare(player.opacity, data.expected !== "" ? 1.0 : 0.4)
            mouseClick(player)
            compare(urlRecorder.urls, data.expected !== "" ? [data.expected] : [])
            compare(findChild(win.contentItem, "downloadButton").active, data.url !== "")
            compare(findChild(win.contentItem, "urlValue").text, data.url !== "" ? data.url : "-")
            win.close()
        }
    }

    // Recordings with and without names, a recording without its file and one
    // whose transfer breaks off.
    TestCase {
        id: rows
        name: "RecordingsRows"
        when: windowShown && empty.completed

        property string token: ""
        property var ids: []
        readonly property string bytes: "TlJSRUMBAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f"

        function initTestCase() {
            token = F.signInNewOrg(rows, "recrows", "sessionsui.test")
            const named = F.seed(rows, token, [{ hostname: "rec-host" }])[0]
            const nameless = F.seed(rows, token, [{ hostname: "" }])[0]
            const t0 = Date.UTC(2024, 2, 1, 3, 4, 5)
            ids = F.seedSessions(rows, token, [
                { deviceId: named, recordingPath: "a.nrrec", recordingBase64: bytes, startedAt: t0, endedAt: t0 + 3725000 },
                { deviceId: nameless, recordingPath: "b.nrrec", recordingBase64: bytes, startedAt: t0 + 1000 },
                { deviceId: named, recordingPath: "c.nrrec", startedAt: t0 + 2000, endedAt: t0 + 62000 },
                { deviceId: named, recordingPath: "d.nrrec", recordingBase64: bytes, recordingCutAfter: 8,
                  startedAt: t0 + 3000, endedAt: t0 + 9000 },
            ])
            rows.nameless = nameless
        }

        property string nameless: ""

        // A page asks for its list as it is made: that answer is awaited, so
        // no request of this case reaches the next case's scripted answers.
        function cleanup() {
            F.clearScript()
            F.release()
            tryCompare(recordingListModel, "loading", false, 20000)
        }

        function rowOf(page, index) {
            const row = findChild(page, "recordingRow_" + ids[index])
            verify(row, "row " + index)
            return row
        }

        function openPage() {
            const page = createTemporaryObject(pageComponent, testRoot)
            tryCompare(findChild(page, "recordingRows"), "visible", true, 20000)
            tryVerify(function() { return findChild(page, "recordingRow_" + ids[0]) !== null })
            // The rows may be an earlier page's while the page's own fetch is
            // still on its way to the server, where it would take an answer
            // a test scripts next.
            tryCompare(recordingListModel, "loading", false, 20000)
            return page
        }

        function test_rowsAndFallbacks() {
            const page = openPage()
            const first = rowOf(page, 0)
            compare(findChild(first, "deviceText").text, "rec-host")
            compare(findChild(first, "durationText").text, "1h 2m 5s")
            compare(findChild(first, "startedText").text, "2024-03-01\u00a012:04:05\u00a0+09:00")
            compare(findChild(first, "endedText").text, "2024-03-01\u00a013:06:10\u00a0+09:00")
            const second = rowOf(page, 1)
            compare(findChild(second, "deviceText").text, nameless.substring(0, 8))
            compare(findChild(second, "endedText").text, "-")
            compare(findChild(second, "durationText").text, "-")
            waitForRendering(page)
            compare(screenshots.saveAll(page.Window.window, "recordings_rows").length, 4)
        }

        // During a refresh with rows, the content stays blank: no skeleton.
        function test_refreshWithRowsIsBlank() {
            const page = openPage()
            F.script(rows, token, "/sessions/recordings", 0, "", true)
            mouseClick(findChild(page, "recordingsRefreshButton"))
            F.waitHeld(rows, token, 1)
            compare(testRoot.blocks(page, rows), [])
            F.release()
            tryCompare(recordingListModel, "loading", false, 20000)
            compare(testRoot.blocks(page, rows), ["recordingRows"])
        }

        function test_playTwoRowsOneWindow() {
            const page = openPage()
            const win = page.playbackWindow
            mouseClick(findChild(rowOf(page, 0), "playButton"))
            tryCompare(win, "visible", true, 20000)
            compare(win.sessionId, ids[0])
            compare(win.deviceLabel, "rec-host")
            compare(win.downloadUrl, testServer.apiUrl + "/sessions/" + ids[0] + "/recording/download")
            compare(win.title, qsTranslate("RecordingPlaybackWindow", "Recording") + " \u2014 rec-host")
            compare(win.width, 520)
            compare(win.minimumWidth, 480)
            compare(win.minimumHeight, 280)
            mouseClick(findChild(rowOf(page, 1), "playButton"))
            compare(win.sessionId, ids[1])
            compare(win.deviceLabel, nameless)
            compare(findChild(win.contentItem, "deviceValue").text, nameless)
            compare(findChild(win.contentItem, "sessionValue").text, ids[1])
            compare(win.visible, true)
            waitForRendering(win.contentItem)
            compare(screenshots.saveAll(win, "recording_playback_idle").length, 4)
            win.deviceLabel = ""
            compare(win.title, qsTranslate("RecordingPlaybackWindow", "Recording") + " \u2014 " + ids[1].substring(0, 8))
            compare(findChild(win.contentItem, "deviceValue").text, "-")
            win.close()
        }

        function download(page, index, name) {
            const win = page.playbackWindow
            mouseClick(findChild(rowOf(page, index), "playButton"))
            tryCompare(win, "visible", true, 20000)
            const path = urlRecorder.tempPath(name)
            win.saveTo("file://" + path)
            return { win: win, path: path }
        }

        function test_downloadSaves() {
            const page = openPage()
            const win = page.playbackWindow
            mouseClick(findChild(rowOf(page, 0), "playButton"))
            tryCompare(win, "visible", true, 20000)
            // Download asks where to save, starting with a suggested name.
            mouseClick(findChild(win.contentItem, "downloadButton"))
            const dialog = findChild(win, "saveRecordingDialog")
            tryCompare(dialog, "visible", true, 20000)
            compare(String(dialog.title), qsTranslate("RecordingPlaybackWindow", "Save Recording"))
            verify(String(dialog.selectedFile).indexOf("recording-" + ids[0]) >= 0)
            waitForRendering(win.contentItem)
            compare(screenshots.saveAll(win, "recording_playback_save_dialog").length, 4)
            dialog.reject()
            tryCompare(dialog, "visible", false, 20000)

            // A held download: the button says so and takes no clicks.
            const path = urlRecorder.tempPath("saved.nrrec")
            F.script(rows, token, "/sessions/" + ids[0] + "/recording/download", 0, "", true)
            win.saveTo("file://" + path)
            F.waitHeld(rows, token, 1)
            const button = findChild(win.contentItem, "downloadButton")
            compare(button.label, qsTranslate("RecordingPlaybackWindow", "Downloading\u2026"))
            compare(button.active, false)
            waitForRendering(win.contentItem)
            compare(screenshots.saveAll(win, "recording_playback_downloading").length, 4)
            F.release()
            const outcome = findChild(win.contentItem, "downloadOutcome")
            tryCompare(outcome, "visible", true, 20000)
            compare(outcome.text, qsTranslate("RecordingPlaybackWindow", "Saved to %1").arg(path))
            compare(urlRecorder.fileBase64(path), bytes)
            compare(button.active, true)
            compare(urlRecorder.urls, [])
            waitForRendering(win.contentItem)
            compare(screenshots.saveAll(win, "recording_playback_saved").length, 4)
            verify(urlRecorder.remove(path))
            win.close()
        }

        function test_downloadFailures_data() {
            return [
                { tag: "cut", index: 3, times: 0,
                  reason: "Cannot reach the server. Check your network connection." },
                { tag: "no file", index: 2, times: 0, reason: "It no longer exists. Refresh and try again." },
                // Refused after the token was renewed, too.
                { tag: "401", index: 0, times: 2, reason: "Your sign-in has expired. Please sign in again." },
            ]
        }

        function test_downloadFailures(data) {
            const page = openPage()
            if (data.times > 0)
                F.script(rows, token, "/sessions/" + ids[data.index] + "/recording/download", 401, "", false, data.times)
            const d = download(page, data.index, "failed-" + data.tag + ".nrrec")
            const outcome = findChild(d.win.contentItem, "downloadOutcome")
            tryCompare(outcome, "visible", true, 15000)
            compare(outcome.text, qsTranslate("RecordingPlaybackWindow", "Could not download the recording. %1")
                    .arg(qsTranslate("NRActionFailure", data.reason)))
            compare(urlRecorder.exists(d.path), false)
            compare(urlRecorder.files(), [])
            if (data.tag === "cut") {
                waitForRendering(d.win.contentItem)
                compare(screenshots.saveAll(d.win, "recording_playback_failed").length, 4)
            }
            d.win.close()
        }

        function test_zz_pagerDuringHeldFetch() {
            const device = F.seed(rows, token, [{ hostname: "rec-pager" }])[0]
            const more = []
            for (let i = 0; i < 20; ++i)
                more.push({ deviceId: device, recordingPath: "p" + i, startedAt: Date.UTC(2023, 0, 1) + i * 1000 })
            F.seedSessions(rows, token, more)
            const page = openPage()
            tryCompare(recordingListModel, "totalPages", 2, 20000)
            const pager = findChild(page, "recordingsPager")
            tryCompare(pager, "visible", true, 20000)
            F.script(rows, token, "/sessions/recordings", 0, "", true)
            mouseClick(findChild(page, "recordingsRefreshButton"))
            F.waitHeld(rows, token, 1)
            mouseClick(findChild(pager, "pagerNext"))
            compare(recordingListModel.page, 1)
            F.release()
            tryCompare(recordingListModel, "loading", false, 20000)
            compare(findChild(pager, "pagerText").text, qsTranslate("ListPager", "Page") + " 1 / 2")
            mouseClick(findChild(pager, "pagerNext"))
            compare(recordingListModel.page, 2)
            tryCompare(recordingListModel, "loading", false, 20000)
            tryCompare(recordingListModel, "count", 4, 20000)
        }
    }
}

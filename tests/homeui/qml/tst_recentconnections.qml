import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"
import "home.js" as H

// The device cards of the home screen on the shared device list, with
// devices seeded on the reference server: what a card shows, what its
// Connect does through the real objects, the group chips, removal, and the
// session chips and count badges above the grid.
Item {
    id: top
    width: 1100
    height: 820

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Column {
        width: parent.width
        HomeStatusBadges {
            id: badges
            width: parent.width
        }
        RecentConnections {
            id: list
            width: parent.width
            height: 760
        }
    }

    // Test stand-ins for the shared connect chooser and credentials popover,
    // which record how the list and its cards drive them.
    QtObject {
        id: chooserStandIn
        property var targets: []
        property int opened: 0
        signal credentialsRequested(string deviceId, string host, string hostname, string protocol)
        function setTarget(id, label, host, connectionId, rdp, vnc, ssh, telnet, preferred) {
            targets.push([id, label, host, connectionId, rdp, vnc, ssh, telnet, preferred])
        }
        function open() { opened++ }
    }
    QtObject {
        id: popoverStandIn
        property string deviceId: ""
        property var targets: []
        property int opened: 0
        signal credentialsSaved(string username, string password, string domain, bool remember)
        function setTarget(id, host, hostnameLabel, protocol, savedUser, savedPassword, savedDomain) {
            deviceId = id
            targets.push([id, host, hostnameLabel, protocol, savedUser, savedPassword, savedDomain])
        }
        function open() { opened++ }
    }

    SignalSpy {
        id: launchFailures
        target: directConnect
        signalName: "launchFailed"
    }

    SignalSpy {
        id: notices
        target: tesselApp
        signalName: "notificationRequested"
    }

    TestCase {
        id: tc
        name: "RecentConnections"
        when: windowShown

        property string token: ""
        property var ids: []
        property var groups: ({})
        readonly property string selfId: tesselApp.connectionId.replace(/-/g, "")

        function initTestCase() {
            token = H.signInNewOrg(tc, "recent")
            // A new organisation: no cards, the empty state.
            deviceListModel.fetch()
            tryCompare(deviceListModel, "loading", false, 20000)
            tryCompare(list.deviceGrid, "count", 0, 20000)
            verify(H.find(list, "emptyState").visible)
            compare(screenshots.saveAll(top.Window.window, "home_cards_empty").length, 4)
            groups = { servers: H.group(tc, token, "Servers"), desks: H.group(tc, token, "Desks") }
            ids = H.seed(tc, token, [
                { hostname: "a-norvik-rdp", displayName: "Alpha", status: "ONLINE", connectionId: "RCA234567",
                  rdpEnabled: true, preferredMethod: "rdp", osName: "Windows", osVersion: "10.0.22631",
                  ipAddress: "10.0.0.5", groupId: groups.servers },
                { hostname: "b-offline", status: "OFFLINE", connectionId: "RCB234567", lastSeenAt: H.isoAgo(3 * 3600000 + 60000),
                  vncEnabled: true, osName: "Ubuntu", groupId: groups.servers },
                { hostname: "c-rdp-only", status: "ONLINE", connectionId: "", rdpEnabled: true },
                { hostname: "d-bare", status: "ONLINE", connectionId: "" },
                { hostname: "e-self", status: "ONLINE", connectionId: tc.selfId, sshEnabled: true },
                { hostname: "f-shared", status: "ONLINE", connectionId: "RCC234567",
                  sharedFrom: { tenantId: "t-other", tenantName: "Acme <b>Corp</b>" } },
                { hostname: "g-awaiting", status: "OFFLINE", connectionId: "RCD234567", awaitingAcceptance: true },
                { hostname: "h-stale-pref", status: "ONLINE", connectionId: "RCE234567", preferredMethod: "vnc",
                  sshEnabled: true, groupId: groups.desks },
                { hostname: "<img src=x>", displayName: "", status: "OFFLINE", connectionId: "RCF234567",
                  lastSeenAt: "not a date" }
            ])
            tesselApp.fetchDeviceGroups()
            deviceListModel.fetch()
            tryCompare(list.deviceGrid, "count", 9, 20000)
            tryVerify(function() { return list._availableGroups.length === 2 }, 20000)
        }

        function cleanupTestCase() {
            tesselApp.terminateAllSessions()
        }

        function cleanup() {
            list.groupFilter = ""
            tryCompare(deviceListModel, "loading", false, 20000)
            // A card's Connect may have left the placed chooser or prompt open.
            for (const dialog of [list.connectChooser, list.cardCredsPopover]) {
                dialog.close()
                tryCompare(dialog, "visible", false, 5000)
            }
            list._cardPendingProtocol = ""
        }

        function card(hostname) {
            const cards = H.findAll(list.deviceGrid, "deviceCard")
            for (let i = 0; i < cards.length; ++i)
                if (cards[i].parent.hostname === hostname)
                    return cards[i].parent
            return null
        }

        function text(cardItem, name) {
            const item = H.find(cardItem, name)
            return item && item.visible ? item.text : null
        }

        function shown(cardItem, name) {
            const item = H.find(cardItem, name)
            return !!item && item.visible
        }

        function test_cardTexts() {
            const alpha = card("a-norvik-rdp")
            compare(text(alpha, "cardName"), "Alpha")
            compare(text(alpha, "statusPillText"), "온라인")
            compare(text(alpha, "cardConnectionId"), "RCA-234-567")
            compare(text(alpha, "cardSystem"), "Windows 11 · 10.0.0.5")
            compare(text(alpha, "cardState"), "온라인")
            compare(text(alpha, "cardConnectLabel"), "연결 ▾")
            compare(H.find(alpha, "cardConnectButton").width, 74)
            verify(shown(alpha, "methodBadge_norvik"))
            verify(shown(alpha, "methodBadge_rdp"))
            verify(!shown(alpha, "methodBadge_vnc"))
            verify(shown(alpha, "clearDefaultLink"), "an OrgAdmin may clear the saved default")
            verify(shown(alpha, "removeButton"))
            verify(shown(alpha, "cardGroup"))

            const offline = card("b-offline")
            compare(text(offline, "statusPillText"), "오프라인")
            compare(text(offline, "cardState"), "3시간 전")
            compare(H.find(offline, "cardConnectButton").opacity, 0.4)
            compare(text(offline, "cardConnectLabel"), "연결 ▾")
            compare(H.find(offline, "deviceCard").opacity, 0.6)

            const rdpOnly = card("c-rdp-only")
            verify(!shown(rdpOnly, "methodBadge_norvik"), "no ID, no Norvik session")
            verify(!shown(rdpOnly, "cardConnectionId"))
            compare(text(rdpOnly, "cardConnectLabel"), "연결")
            compare(H.find(rdpOnly, "cardConnectButton").width, 56)

            const self = card("e-self")
            if (tc.selfId === "") {
                // This PC has no ID yet: a device without one is not this PC.
                verify(!self._isSelf)
                verify(shown(self, "cardConnectButton"))
            } else {
                verify(shown(self, "cardSelf"))
                verify(!shown(self, "cardState"))
                verify(!shown(self, "cardConnectButton"))
                verify(!shown(self, "removeButton"))
            }

            const shared = card("f-shared")
            verify(shown(shared, "cardSharedBadge"))
            compare(H.find(shared, "sharedBadgeLabel").text, "공유됨 · Acme <b>Corp</b>")
            compare(H.find(shared, "sharedBadgeLabel").textFormat, Text.PlainText)
            verify(!shown(shared, "removeButton"))
            verify(!shown(shared, "clearDefaultLink"))

            const awaiting = card("g-awaiting")
            verify(shown(awaiting, "cardAwaitingBadge"))
            verify(!shown(card("d-bare"), "cardAwaitingBadge"))

            // Markup from the server shows as written.
            const odd = card("<img src=x>")
            compare(text(odd, "cardName"), "<img src=x>")
            compare(H.find(odd, "cardName").textFormat, Text.PlainText)
            compare(text(odd, "cardState"), "not a date")
        }

        function test_header() {
            dashboardData.refresh()
            compare(H.find(list, "recentTitle").text, "내 장치 (9)")
            compare(H.find(list, "emptyState").visible, false)
            tryVerify(function() { return H.findAll(badges, "badgeValue")[0].text === "9" }, 20000)
        }

        function test_lastSeen_data() {
            const m = 60000, h = 3600000, d = 86400000
            return [
                { tag: "59 s", ago: 59000, want: "방금 전" },
                { tag: "future", ago: -5 * m, want: "방금 전" },
                { tag: "59 min 59 s", ago: 59 * m + 59000, want: "59분 전" },
                { tag: "60 min", ago: 60 * m, want: "1시간 전" },
                { tag: "23 h 59 min", ago: 23 * h + 59 * m, want: "23시간 전" },
                { tag: "24 h", ago: 24 * h, want: "1일 전" },
                { tag: "6 d 23 h", ago: 6 * d + 23 * h, want: "6일 전" },
                { tag: "empty", iso: "", want: "" },
                { tag: "garbage", iso: "yesterday", want: "yesterday" },
            ]
        }

        function test_lastSeen(data) {
            const iso = data.iso !== undefined ? data.iso : H.isoAgo(data.ago)
            compare(list._formatLastSeen(iso), data.want)
        }

        function test_lastSeenAWeekAgoIsADate() {
            const when = new Date(Date.now() - 7 * 86400000)
            compare(list._formatLastSeen(when.toISOString()), when.toLocaleDateString(Qt.locale(), Locale.ShortFormat))
        }

        function test_dashedId_data() {
            return [
                { tag: "bare", id: "ABCDEFGHJ", want: "ABC-DEF-GHJ" },
                { tag: "dashed", id: "ABC-DEF-GHJ", want: "ABC-DEF-GHJ" },
                { tag: "short", id: "AB-CD", want: "AB-CD" },
                { tag: "empty", id: "", want: "" },
                { tag: "absent", id: undefined, want: "" },
            ]
        }

        function test_dashedId(data) {
            compare(list._dashedId(data.id), data.want)
        }

        function test_gridGeometry_data() {
            return [
                { tag: "736", w: 736, cell: 368 },
                { tag: "780", w: 780, cell: 260 },
                { tag: "1100", w: 1100, cell: 275 },
                { tag: "520", w: 520, cell: 260 },
                { tag: "519", w: 519, cell: 519 },
            ]
        }

        function test_gridGeometry(data) {
            const old = list.width
            list.width = data.w + 32
            tryCompare(list.deviceGrid, "width", data.w)
            compare(list.deviceGrid.cellWidth, data.cell)
            list.width = old
        }

        // Connect through the real objects: a device without methods asks the
        // server for a session, which opens a tab; the card then resumes it.
        function test_connectOpensSessionAndResumes() {
            const bare = card("d-bare")
            compare(text(bare, "cardConnectLabel"), "연결")
            mouseClick(H.find(bare, "cardConnectButton"))
            tryCompare(tesselApp, "sessionCount", 1, 20000)
            compare(tesselApp.sessionTabList[0].deviceId, bare.deviceId)
            tryCompare(H.find(bare, "cardConnectLabel"), "text", "세션 복귀")
            compare(text(bare, "cardState"), "세션 진행 중")
            const chips = H.find(list, "sessionTabChips")
            tryCompare(chips, "visible", true)
            const chipItems = H.findAll(chips, "sessionChip")
            compare(chipItems.length, 1)
            compare(chipItems[0].border.color, NRThemeManager.norvikRed)
            // Resume brings the window forward, without a new request.
            const requested = []
            const onRequest = function(index) { requested.push(index) }
            tesselApp.sessionWindowRequested.connect(onRequest)
            mouseClick(H.find(bare, "cardConnectButton"))
            mouseClick(chipItems[0])
            tesselApp.sessionWindowRequested.disconnect(onRequest)
            compare(requested, [0, 0])
            compare(tesselApp.sessionCount, 1)
            // The chip's close mark ends the session; the card turns back.
            mouseClick(H.find(chips, "sessionChipClose"))
            tryCompare(tesselApp, "sessionCount", 0, 20000)
            tryCompare(H.find(bare, "cardConnectLabel"), "text", "연결")
            tryCompare(chips, "visible", false)
        }

        // The saved default the device offers goes straight to its method;
        // an offline card does nothing.
        function test_connectDecisions() {
            const offline = card("b-offline")
            mouseClick(H.find(offline, "cardConnectButton"))
            compare(tesselApp.sessionCount, 0)
            // The Norvik badge of this PC's card is inert (a click on a
            // hidden badge would land on its neighbour).
            const selfBadge = H.find(card("e-self"), "methodBadge_norvik")
            if (selfBadge.visible) {
                mouseClick(selfBadge)
                wait(200)
                compare(tesselApp.sessionCount, 0)
            }
            // A saved default the device no longer offers: no launch by it.
            const stale = card("h-stale-pref")
            compare(stale._prefAvailable, false)
            compare(stale._protoCount, 2)
            verify(shown(stale, "clearDefaultLink"))
            compare(list.connectChooser.visible, false, "chooser")
            compare(list.cardCredsPopover.visible, false, "prompt")
            // The Norvik badge of an online card asks for a session.
            mouseClick(H.find(stale, "methodBadge_norvik"))
            tryCompare(tesselApp, "sessionCount", 1, 20000)
            compare(tesselApp.sessionTabList[0].deviceId, stale.deviceId)
            tesselApp.terminateAllSessions()
            tryCompare(tesselApp, "sessionCount", 0, 20000)
        }

        // The card's decisions and the dialogs' answers through the real
        // direct-connect object: the saved default opens the credentials at
        // once, two methods open the chooser, the answer launches.
        function test_credentialsAndChooser() {
            const realChooser = list.connectChooser
            const realPopover = list.cardCredsPopover
            compare(realChooser.objectName, "cardConnectChooser")
            compare(realPopover.objectName, "cardCredsPopover")
            const alpha = card("a-norvik-rdp")
            // The placed prompt comes up for the saved default, with the card's device.
            mouseClick(H.find(alpha, "cardConnectButton"))
            tryCompare(realPopover, "opened", true, 5000)
            compare(realPopover.deviceId, alpha.deviceId)
            realPopover.close()
            tryCompare(realPopover, "visible", false, 5000)
            list._cardPendingProtocol = ""

            list.connectChooser = chooserStandIn
            list.cardCredsPopover = popoverStandIn
            // The saved default "rdp" is offered: credentials, no chooser.
            mouseClick(H.find(alpha, "cardConnectButton"))
            compare(chooserStandIn.opened, 0)
            compare(popoverStandIn.opened, 1)
            compare(popoverStandIn.targets[0], [alpha.deviceId, "10.0.0.5", "Alpha", "rdp", "", "", ""])
            compare(list._cardPendingProtocol, "rdp")
            // Two methods and a default it no longer offers: the chooser.
            const stale = card("h-stale-pref")
            mouseClick(H.find(stale, "cardConnectButton"))
            compare(chooserStandIn.opened, 1)
            compare(chooserStandIn.targets[0], [stale.deviceId, "h-stale-pref", "h-stale-pref", "RCE234567",
                                                false, false, true, false, "vnc"])
            // The chooser asks for SSH credentials: the stored ones prefill.
            if (directConnect.credentialStoreAvailable()) {
                directConnect.saveCredentialsFor(stale.deviceId, "ssh", "admin", "stored-pw", "")
                chooserStandIn.credentialsRequested(stale.deviceId, "h-stale-pref", "h-stale-pref", "ssh")
                compare(popoverStandIn.targets[1], [stale.deviceId, "h-stale-pref", "h-stale-pref", "ssh", "admin", "stored-pw", ""])
            } else {
                chooserStandIn.credentialsRequested(stale.deviceId, "h-stale-pref", "h-stale-pref", "ssh")
                compare(popoverStandIn.targets[1], [stale.deviceId, "h-stale-pref", "h-stale-pref", "ssh", "", "", ""])
            }
            compare(list._cardPendingProtocol, "ssh")
            // An RDP answer for a device the server does not know: the launch
            // is tried with what was typed and reports its failure.
            list._cardPendingProtocol = "rdp"
            popoverStandIn.deviceId = "00000000-0000-0000-0000-000000000000"
            launchFailures.clear()
            popoverStandIn.credentialsSaved("user", "typed-pw", "", false)
            compare(list._cardPendingProtocol, "")
            tryCompare(launchFailures, "count", 1, 20000)
            verify(launchFailures.signalArguments[0][0].indexOf("RDP") >= 0, launchFailures.signalArguments[0][0])
            // Closed without an answer: nothing launches; no protocol pending.
            popoverStandIn.credentialsSaved("", "", "", false)
            compare(launchFailures.count, 1)
            list.connectChooser = realChooser
            list.cardCredsPopover = realPopover
        }

        function test_clearDefault() {
            const alpha = card("a-norvik-rdp")
            const saved = []
            const onSaved = function(id, method, ok) { saved.push([id, method, ok]) }
            deviceManager.preferredMethodSaved.connect(onSaved)
            mouseClick(H.find(alpha, "clearDefaultLink"))
            tryVerify(function() { return saved.length === 1 }, 15000)
            deviceManager.preferredMethodSaved.disconnect(onSaved)
            compare(saved[0], [alpha.deviceId, "", true])
            deviceListModel.fetch()
            tryCompare(alpha, "_pref", "", 15000)
            verify(!shown(alpha, "clearDefaultLink"))
            H.api("PATCH", "/devices/" + alpha.deviceId + "/preferred-method", { preferredMethod: "rdp" }, token)
            deviceListModel.fetch()
            tryCompare(alpha, "_pref", "rdp", 15000)
        }

        function test_groupChips() {
            const chips = H.findAll(H.find(list, "groupChips"), "groupChip")
            compare(chips.length, 3)
            compare(H.find(chips[0], "groupChipLabel").text, "전체")
            verify(chips[0].chosen)
            const labels = chips.map(function(c) { return H.find(c, "groupChipLabel").text })
            verify(labels.indexOf("Servers · 2") >= 0, JSON.stringify(labels))
            verify(labels.indexOf("Desks · 1") >= 0, JSON.stringify(labels))
            const servers = chips.filter(function(c) { return H.find(c, "groupChipLabel").text === "Servers · 2" })[0]
            mouseClick(servers)
            compare(list.groupFilter, tc.groups.servers)
            tryCompare(list.deviceGrid, "count", 2, 15000)
            verify(servers.chosen)
            verify(!chips[0].chosen)
            // "전체" again: all devices.
            mouseClick(chips[0])
            compare(list.groupFilter, "__all__")
            tryCompare(list.deviceGrid, "count", 9, 15000)
            // A chosen group missing from a later list falls back to all.
            list.groupFilter = tc.groups.desks
            tryCompare(list.deviceGrid, "count", 1, 15000)
            tesselApp.deviceGroupsFetched([{ id: tc.groups.servers, name: "Servers", deviceCount: 0, onlineCount: 0 }])
            compare(list.groupFilter, "")
            tryCompare(list.deviceGrid, "count", 9, 15000)
            compare(H.findAll(H.find(list, "groupChips"), "groupChipLabel")[1].text, "Servers")
            // No groups: no chip row.
            tesselApp.deviceGroupsFetched([])
            compare(H.find(list, "groupChips").visible, false)
            tesselApp.fetchDeviceGroups()
            tryVerify(function() { return list._availableGroups.length === 2 }, 15000)
        }

        // Two removals confirmed before either answer: each notice names its own device.
        function test_overlappingRemovals() {
            const extra = H.seed(tc, token, [
                { hostname: "x-remove-one", displayName: "Remove One", status: "OFFLINE", connectionId: "RCG234567" },
                { hostname: "x-remove-two", status: "OFFLINE", connectionId: "" }
            ])
            deviceListModel.fetch()
            tryCompare(list.deviceGrid, "count", 11, 15000)
            H.script(tc, "/devices/" + extra[0], 0, "", true, 1)
            H.script(tc, "/devices/" + extra[1], 0, "", true, 1)

            const one = card("x-remove-one")
            one._remove()
            compare(H.find(list.deleteConfirmDialog.contentItem, "deleteMessage").text,
                    qsTranslate("RecentConnections", "'%1' (%2) will be removed from your device list. This cannot be undone.")
                        .arg("Remove One").arg("RCG-234-567"))
            list._confirmRemoval()
            compare(list.deleteConfirmDialog.visible, false)
            const two = card("x-remove-two")
            two._remove()
            tryCompare(list.deleteConfirmDialog, "opened", true)
            compare(H.find(list.deleteConfirmDialog.contentItem, "deleteMessage").text,
                    qsTranslate("RecentConnections", "'%1' will be removed from your device list. This cannot be undone.")
                        .arg("x-remove-two"))
            mouseClick(H.find(list.deleteConfirmDialog.contentItem, "deleteConfirm"))
            tryVerify(function() { return H.answers().held === 2 }, 15000)
            notices.clear()
            H.release()
            tryCompare(notices, "count", 2, 20000)
            const messages = [notices.signalArguments[0][1], notices.signalArguments[1][1]].sort()
            const notice = qsTranslate("RecentConnections", "%1 has been removed from your device list.")
            compare(messages, [notice.arg("Remove One"), notice.arg("x-remove-two")].sort())
            compare(notices.signalArguments[0][2], "success")
            tryCompare(list.deviceGrid, "count", 9, 15000)
        }

        function test_removalCancelKeepsTheDevice() {
            const odd = card("<img src=x>")
            odd._remove()
            tryCompare(list.deleteConfirmDialog, "opened", true)
            mouseClick(H.find(list.deleteConfirmDialog.contentItem, "deleteCancel"))
            tryCompare(list.deleteConfirmDialog, "visible", false)
            compare(list.deviceGrid.count, 9)
        }

        // More devices than a page: the header counts the cards of the page.
        function test_zz_fullPage() {
            const more = []
            for (let i = 0; i < 14; ++i)
                more.push({ hostname: "z-more-" + (i < 10 ? "0" : "") + i, status: i % 3 === 0 ? "OFFLINE" : "ONLINE",
                            connectionId: "", rdpEnabled: i % 2 === 0, sshEnabled: i % 4 === 1,
                            groupId: i % 2 === 0 ? tc.groups.servers : tc.groups.desks,
                            lastSeenAt: H.isoAgo(i * 3600000) })
            H.seed(tc, token, more)
            deviceListModel.fetch()
            tesselApp.fetchDeviceGroups()
            tryCompare(list.deviceGrid, "count", 20, 20000)
            compare(H.find(list, "recentTitle").text, qsTranslate("RecentConnections", "내 장치") + " (20)")
            tryVerify(function() { return deviceListModel.totalCount === 23 }, 15000)
            compare(screenshots.saveAll(top.Window.window, "home_cards_full_page").length, 4)
        }

        function cardOf(deviceId) {
            const cards = H.findAll(list.deviceGrid, "deviceCard")
            for (let i = 0; i < cards.length; ++i)
                if (String(cards[i].parent.deviceId).toLowerCase() === String(deviceId).toLowerCase())
                    return cards[i].parent
            return null
        }

        // This PC's own card as it shows once the organisation holds this
        // PC: its receiver announces it, the technician registers it by its
        // Connection ID (as the connect panel does), the person at the PC
        // accepts, and it reports in. The receiver then runs to the end of
        // the runner, so this case comes last of all.
        function test_zzz_selfCard() {
            verify(peer.startAnnouncedPc())
            const bare = tesselApp.connectionId.replace(/-/g, "")
            compare(bare.length, 9, tesselApp.connectionId)
            directConnect.registerDevice(bare)
            tryVerify(function() { return tesselApp.pendingClaims.length === 1 }, 20000, "the claim reaches the PC")
            // A claim has its own identifier; the PC's device id comes with
            // the accepted claim.
            tesselApp.answerClaim(tesselApp.pendingClaims[0].deviceId, true)
            tryVerify(function() { return tesselApp.deviceId !== "" }, 20000, "registered")
            const deviceId = tesselApp.deviceId
            // In a group of its own (the grid holds a full page already), with
            // a saved default that this PC's card never offers to clear.
            const own = H.group(tc, token, "This PC")
            const moved = H.api("PATCH", "/devices/" + deviceId, { groupId: own }, token)
            verify(moved.status === 200 || moved.status === 204, JSON.stringify(moved.body))
            deviceManager.setPreferredMethod(deviceId, "norvik")
            tryVerify(function() {
                return H.api("GET", "/devices/" + deviceId, undefined, token).body.data.preferredMethod === "norvik"
            }, 15000, "default saved")
            tesselApp.fetchDeviceGroups()
            tryVerify(function() { return list._availableGroups.some(function(g) { return g.id === own }) }, 15000)
            list.groupFilter = own
            let self = null
            tryVerify(function() {
                self = cardOf(deviceId)
                if (self && self._isOnline && self._pref === "norvik")
                    return true
                if (!deviceListModel.loading)
                    deviceListModel.refresh()
                return false
            }, 30000, "this PC's card, online")

            verify(self._isSelf)
            compare(text(self, "cardConnectionId"), tesselApp.connectionId)
            compare(text(self, "statusPillText"), "온라인")
            const was = NRI18n.language
            for (const language of ["en", "ko"]) {
                NRI18n.switchLanguage(language)
                compare(text(self, "cardSelf"), "이 장치", language)
            }
            NRI18n.switchLanguage(was)
            compare(H.find(self, "cardSelf").color, NRThemeManager.textMuted)
            verify(!shown(self, "cardState"))
            verify(!shown(self, "clearDefaultLink"), "no clear-default on this PC's card")
            verify(!shown(self, "removeButton"))
            verify(!shown(self, "cardConnectButton"))

            // Its Norvik badge shows, offline-style inert: the arrow cursor, and
            // a click asks for nothing. The request made right after it is the
            // only one that opens a session.
            const badge = H.find(self, "methodBadge_norvik")
            verify(badge.visible)
            // Named with the device it connects to.
            compare(badge.Accessible.name, "Norvik 세션으로 연결 " + self._accessibleLabel)
            verify(self._accessibleLabel !== "")
            let badgeArea = null
            for (let i = 0; i < badge.children.length; ++i)
                if (badge.children[i].cursorShape !== undefined)
                    badgeArea = badge.children[i]
            verify(badgeArea)
            compare(badgeArea.cursorShape, Qt.ArrowCursor)
            mouseClick(badge)
            tesselApp.createSession(tc.ids[0])
            tryCompare(tesselApp, "sessionCount", 1, 20000)
            compare(tesselApp.sessionTabList[0].deviceId, tc.ids[0])
            const sessions = H.api("GET", "/sessions?page=1&limit=100", undefined, token).body.data
            const items = sessions.items ? sessions.items : sessions
            verify(!items.some(function(s) { return String(s.deviceId).toLowerCase() === deviceId.toLowerCase() }),
                   "no session asked for this PC")
            // The pointer leaves the badge, so its tool tip does not cover the card.
            mouseMove(list, list.width - 4, list.height - 4)
            waitForRendering(list)
            compare(screenshots.saveAll(top.Window.window, "home_cards_self").length, 4)
            tesselApp.terminateAllSessions()
            tryCompare(tesselApp, "sessionCount", 0, 20000)
            // The last case of the runner: the pointer leaves the window, so no
            // tool tip is left waiting to open once the window has gone.
            mouseMove(top, -20, -20)
            waitForRendering(top)
        }

        function test_zz_screenshots() {
            compare(screenshots.saveAll(top.Window.window, "home_cards").length, 4)
            const bare = card("d-bare")
            // An earlier case may have asked for this device less than three
            // seconds ago, which the program ignores as a double click: click
            // until the session is there.
            const connect = H.find(bare, "cardConnectButton")
            tryVerify(function() {
                if (tesselApp.sessionCount === 0)
                    mouseClick(connect)
                return tesselApp.sessionCount === 1
            }, 20000, "a session for the card")
            tryCompare(H.find(bare, "cardConnectLabel"), "text", "세션 복귀")
            compare(screenshots.saveAll(top.Window.window, "home_cards_session").length, 4)
            tesselApp.terminateAllSessions()
            tryCompare(tesselApp, "sessionCount", 0, 20000)
        }
    }
}

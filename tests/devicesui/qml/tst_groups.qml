import QtQuick
import QtQuick.Controls
import QtTest
import "qrc:/Norvik/Tessel/qml"
import "fixture.js" as F

// Device groups on the Devices tab: the sidebar, the rows' group selector,
// bulk moves, the move popover and the policy dialog, with the program's own
// application object and list model against the reference server.
Item {
    id: testRoot
    width: 1200
    height: 800

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    Component {
        id: pageComponent
        DevicesPage {
            width: testRoot.width
            height: testRoot.height
        }
    }

    Component {
        id: popoverComponent
        GroupManagerPopover {}
    }

    Component {
        id: policyComponent
        GroupPolicyDialog {}
    }

    Component {
        id: groupsComponent
        ListModel {}
    }

    SignalSpy {
        id: notices
        target: tesselApp
        signalName: "notificationRequested"
    }

    SignalSpy {
        id: groupLists
        target: tesselApp
        signalName: "deviceGroupsFetched"
    }

    // The sidebar, the rows and the moves, in an organisation of its own.
    TestCase {
        id: groups
        name: "DeviceGroups"
        when: windowShown

        property string token: ""

        function initTestCase() {
            token = F.signInNewOrg(groups, "groups")
        }

        function cleanup() {
            F.clearScript()
            F.release()
            deviceListModel.clearSelection()
        }

        function createGroup(name) {
            const r = F.api("POST", "/device-groups", { name: name }, token)
            compare(r.status, 201, JSON.stringify(r.body))
            return r.body.data.id
        }

        function serverGroup(id) {
            const items = F.api("GET", "/device-groups", undefined, token).body.data.items
            return items.find(function(g) { return g.id === id })
        }

        function names(page) {
            const out = []
            for (let i = 0; i < page.groupListModel.count; ++i)
                out.push(page.groupListModel.get(i).groupName)
            return out
        }

        function listed(page, id) {
            for (let i = 0; i < page.groupListModel.count; ++i) {
                if (page.groupListModel.get(i).groupId === id)
                    return true
            }
            return false
        }

        function openPage() {
            const page = createTemporaryObject(pageComponent, testRoot)
            tryCompare(deviceListModel, "loading", false)
            tryVerify(function() { return page.groupListModel.count > 0 }, 10000, "groups listed")
            waitForRendering(page)
            return page
        }

        // Every request of the program has had its answer: the list model's
        // own round trip after it.
        function settle() {
            deviceListModel.refresh()
            tryCompare(deviceListModel, "loading", false)
        }

        // The row of a group once its list has placed it (rows are made
        // anew with every group list).
        function groupRow(page, id) {
            let row = null
            tryVerify(function() {
                row = findChild(page, "groupRow_" + id)
                return row !== null && row.width > 0 && row.height > 0
            }, 10000, "row of " + id)
            waitForItemPolished(findChild(page, "groupSidebarList"))
            return row
        }

        function choose(page, id) {
            const row = groupRow(page, id)
            mouseClick(row, 60, row.height / 2)
        }

        function hoverRow(page, id) {
            const row = groupRow(page, id)
            mouseMove(row, row.width / 2, row.height / 2)
            tryVerify(function() { return findChild(row, "groupEdit").visible })
            return row
        }

        // The group selector of the row whose label is `label`.
        function comboOf(page, label) {
            const table = findChild(page, "deviceTable")
            const rows = []
            const walk = function(item) {
                for (let i = 0; i < item.children.length; ++i) {
                    const c = item.children[i]
                    if (c.objectName && c.objectName.indexOf("deviceRow_") === 0 && c._label === label)
                        rows.push(c)
                    walk(c)
                }
            }
            walk(table)
            return rows.length > 0 ? findChild(rows[0], "groupCombo") : { displayText: "<no row>" }
        }

        // Rows are made anew with every group list.
        function counts(page, id) {
            return {
                get text() {
                    const row = findChild(page, "groupRow_" + id)
                    return row ? findChild(row, "groupRowCounts").text : undefined
                }
            }
        }

        function clickGlyph(row, name) {
            const glyph = findChild(row, name)
            tryVerify(function() { return glyph.visible && glyph.width > 0 })
            // The glyphs take the counts' place once the row is laid out again.
            waitForItemPolished(glyph.parent)
            mouseClick(glyph)
        }

        function test_a_sidebarCountsAndFilter() {
            const alpha = createGroup("Alpha")
            const beta = createGroup("Beta")
            F.seed(groups, token, [
                { hostname: "g-alpha-1", status: "ONLINE", groupId: alpha },
                { hostname: "g-alpha-2", status: "OFFLINE", groupId: alpha },
                { hostname: "g-beta-1", status: "ONLINE", groupId: beta },
                { hostname: "g-free-1", status: "ONLINE" },
            ])
            const page = openPage()
            tryVerify(function() { return listed(page, alpha) && listed(page, beta) })
            const alphaRow = findChild(page, "groupRow_" + alpha)
            compare(findChild(alphaRow, "groupRowName").text, "Alpha")
            compare(findChild(alphaRow, "groupRowCounts").text, "0/2")
            compare(findChild(findChild(page, "groupRow_" + beta), "groupRowCounts").text, "0/1")
            compare(findChild(page, "noGroupsHint").visible, false)
            tryCompare(deviceListModel, "totalCount", 4)
            // Rows made before the group list came in show their group once it has.
            tryVerify(function() {
                const combos = []
                for (const name of ["g-alpha-1", "g-alpha-2", "g-beta-1", "g-free-1"])
                    combos.push(comboOf(page, name).displayText)
                return JSON.stringify(combos) === JSON.stringify(["Alpha", "Alpha", "Beta", qsTranslate("DevicesPage", "None")])
            }, 10000, "row groups")

            // A choice filters by the server's query.
            choose(page, alpha)
            compare(page._selectedGroupId, alpha)
            compare(deviceListModel.filtered, true)
            tryCompare(deviceListModel, "loading", false)
            tryCompare(deviceListModel, "totalCount", 2)
            waitForRendering(page)
            compare(screenshots.saveAll(page.Window.window, "groups_sidebar").length, 4)

            // Hover swaps the counts for the glyphs.
            const row = hoverRow(page, alpha)
            compare(findChild(row, "groupRowCounts").visible, false)
            waitForItemPolished(findChild(row, "groupPolicy").parent)
            mouseMove(findChild(row, "groupPolicy"), 2, 2)
            compare(findChild(row, "groupEdit").visible, true, "a glyph keeps the row hovered")
            mouseMove(testRoot, testRoot.width - 5, testRoot.height - 5)
            tryCompare(findChild(row, "groupRowCounts"), "visible", true)

            mouseClick(findChild(page, "groupAll"))
            compare(page._selectedGroupId, "")
            tryCompare(deviceListModel, "loading", false)
            tryCompare(deviceListModel, "totalCount", 4)
        }

        function test_b_createRenameDelete() {
            const page = openPage()
            // The rows were there before the group list: they show their group once it came.
            tryVerify(function() { return comboOf(page, "g-alpha-1").displayText === "Alpha" }, 10000,
                      "row made before the groups: " + comboOf(page, "g-alpha-1").displayText)
            const dialog = page.groupDialog
            mouseClick(findChild(page, "addGroupButton"))
            tryCompare(dialog, "opened", true)
            compare(findChild(page, "groupDialogTitle").text, qsTranslate("DevicesPage", "New Group"))
            const field = findChild(page, "groupDialogName")
            mouseClick(field)
            // Blank: nothing sent, the dialog stays.
            F.type(groups, "   ")
            keyClick(Qt.Key_Return)
            compare(dialog.opened, true)
            F.type(groups, "Gamma ")
            waitForRendering(page)
            compare(screenshots.saveAll(page.Window.window, "groups_dialog_new").length, 4)
            // The pictures switched the language: the rows kept their groups.
            compare(comboOf(page, "g-alpha-1").displayText, "Alpha")
            notices.clear()
            keyClick(Qt.Key_Return)
            tryCompare(dialog, "visible", false)
            tryVerify(function() { return names(page).indexOf("Gamma") >= 0 }, 10000)
            tryVerify(function() { return notices.signalArguments.some(function(a) { return a[2] === "success" }) })
            let gamma = ""
            for (let i = 0; i < page.groupListModel.count; ++i) {
                if (page.groupListModel.get(i).groupName === "Gamma")
                    gamma = page.groupListModel.get(i).groupId
            }

            // Rename, unchanged: still sent.
            choose(page, gamma)
            const row = hoverRow(page, gamma)
            clickGlyph(row, "groupEdit")
            tryCompare(dialog, "opened", true)
            compare(page._selectedGroupId, gamma, "the pencil does not choose")
            compare(findChild(page, "groupDialogTitle").text, qsTranslate("DevicesPage", "Edit Group"))
            compare(field.text, "Gamma")
            notices.clear()
            mouseClick(findChild(page, "groupDialogSave"))
            tryCompare(dialog, "visible", false)
            tryVerify(function() { return notices.signalArguments.some(function(a) { return a[2] === "success" }) })

            // Escape closes without sending.
            const before = serverGroup(gamma).name
            clickGlyph(hoverRow(page, gamma), "groupEdit")
            tryCompare(dialog, "opened", true)
            mouseClick(field)
            field.selectAll()
            F.type(groups, "Other")
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
            settle()
            compare(serverGroup(gamma).name, before)

            // Delete the chosen group: All at once.
            clickGlyph(hoverRow(page, gamma), "groupDelete")
            const confirm = findChild(page, "deleteGroupDialog")
            tryCompare(confirm, "isOpen", true)
            compare(confirm.message, qsTranslate("DevicesPage", "Delete group \"%1\"? Devices in this group will be ungrouped.").arg("Gamma"))
            keyClick(Qt.Key_Return)
            compare(page._selectedGroupId, "")
            compare(deviceListModel.filtered, false)
            tryVerify(function() { return !listed(page, gamma) }, 10000)
            compare(serverGroup(gamma), undefined)
        }

        function test_c_chosenGroupDeletedElsewhere() {
            const doomed = createGroup("Doomed")
            const page = openPage()
            tryVerify(function() { return listed(page, doomed) })
            choose(page, doomed)
            compare(deviceListModel.filtered, true)
            compare(F.api("DELETE", "/device-groups/" + doomed, undefined, token).status, 204)
            tesselApp.fetchDeviceGroups()
            tryCompare(page, "_selectedGroupId", "")
            compare(deviceListModel.filtered, false)
        }

        // An older answer that still lists a deleted group arrives last and
        // changes nothing.
        function test_d_olderAnswerReleasedLast() {
            const gone = createGroup("Gone soon")
            const page = openPage()
            tryVerify(function() { return listed(page, gone) })
            F.script(groups, token, "/device-groups", 0, "", true, 1, "GET")
            tesselApp.fetchDeviceGroups()
            F.waitHeld(groups, token, 1)
            compare(F.api("DELETE", "/device-groups/" + gone, undefined, token).status, 204)
            groupLists.clear()
            tesselApp.fetchDeviceGroups()
            tryCompare(groupLists, "count", 1)
            tryVerify(function() { return !listed(page, gone) })
            compare(F.release(), 1)
            settle()
            compare(groupLists.count, 1, "the held answer was dropped")
            compare(listed(page, gone), false)
        }

        // A failed fetch keeps the list and the choice and says why.
        function test_e_failedFetch() {
            const kept = createGroup("Kept")
            const page = openPage()
            tryVerify(function() { return listed(page, kept) })
            choose(page, kept)
            const count = page.groupListModel.count
            F.script(groups, token, "/device-groups", 500, "", false, 1, "GET")
            notices.clear()
            groupLists.clear()
            tesselApp.fetchDeviceGroups()
            tryVerify(function() { return notices.count > 0 })
            const last = notices.signalArguments[notices.count - 1]
            compare(last[2], "error")
            compare(last[1], qsTranslate("NRListFetchFailure", "The server could not answer. Please try again in a moment."))
            settle()
            compare(groupLists.count, 0)
            compare(page.groupListModel.count, count)
            compare(page._selectedGroupId, kept)
            compare(deviceListModel.filtered, true)
            mouseClick(findChild(page, "groupAll"))
        }

        // Two groups of one name: the row shows its own; a rebuild of the
        // entries or the rows sends nothing; a failed pick shows the
        // device's group again.
        function test_f_rowSelector() {
            const first = createGroup("Twin")
            const second = createGroup("Twin")
            const ids = F.seed(groups, token, [{ hostname: "g-twin-dev", status: "ONLINE", groupId: second }])
            const page = openPage()
            tryVerify(function() { return listed(page, first) && listed(page, second) })
            findChild(page, "searchField").text = "g-twin-dev"
            tryCompare(deviceListModel, "totalCount", 1, 5000)
            tryCompare(deviceListModel, "loading", false)
            const row = findChild(page, "deviceRow_" + ids[0])
            verify(row)
            const combo = findChild(row, "groupCombo")
            tryCompare(combo, "currentIndex", page.groupIds.indexOf(second) + 1)
            compare(combo.displayText, "Twin")
            compare(page.groupIds.indexOf(first) >= 0, true)

            // The drop-down shows names as typed.
            tryVerify(function() { return combo.width > 0 })
            waitForItemPolished(combo.parent)
            mouseClick(combo)
            tryCompare(combo.popup, "opened", true)
            const entry = combo.popup.contentItem.itemAtIndex(page.groupIds.indexOf(second) + 1)
            verify(entry)
            compare(entry.contentItem.textFormat, Text.PlainText)
            compare(entry.contentItem.text, "Twin")
            keyClick(Qt.Key_Escape)
            tryCompare(combo.popup, "visible", false)

            // Rebuilds: the group list again with a renamed group, the rows again.
            F.script(groups, token, "/devices/" + ids[0], 500, "", false, 1, "PATCH")
            compare(F.api("PATCH", "/device-groups/" + first, { name: "Twin A" }, token).status, 200)
            groupLists.clear()
            tesselApp.fetchDeviceGroups()
            tryCompare(groupLists, "count", 1)
            settle()
            compare(F.answers().pending, 1, "no PATCH from a rebuild")
            compare(combo.currentIndex, page.groupIds.indexOf(second) + 1)

            // A pick by hand: the PATCH goes out; refused, the box shows the
            // device's group again.
            notices.clear()
            tryVerify(function() { return combo.width > 0 })
            combo.forceActiveFocus()
            keyClick(Qt.Key_Home)
            tryVerify(function() { return F.answers().pending === 0 }, 10000)
            tryVerify(function() { return notices.signalArguments.some(function(a) { return a[2] === "error" }) })
            compare(combo.currentIndex, page.groupIds.indexOf(second) + 1)
            compare(F.api("GET", "/devices/" + ids[0], undefined, token).body.data.groupId, second)

            // "None" for real: the device leaves its group.
            keyClick(Qt.Key_Home)
            tryVerify(function() { return F.api("GET", "/devices/" + ids[0], undefined, token).body.data.groupId === null }, 10000)
            // The deferred refresh may pass the change on its way; the next list shows it.
            settle()
            tryCompare(combo, "currentIndex", 0)
            findChild(page, "searchField").text = ""
        }

        function test_g_sharedRowSelector() {
            const ids = F.seed(groups, token, [{ hostname: "g-shared", status: "ONLINE",
                                                 sharedFrom: { tenantId: "t-other", tenantName: "Other" } }])
            const page = openPage()
            findChild(page, "searchField").text = "g-shared"
            tryCompare(deviceListModel, "totalCount", 1, 5000)
            tryCompare(deviceListModel, "loading", false)
            const combo = findChild(findChild(page, "deviceRow_" + ids[0]), "groupCombo")
            compare(combo.enabled, false)
            compare(combo.opacity, 0)
            findChild(page, "searchField").text = ""
        }

        // Selected devices moved in bulk; a move that fails for one device
        // keeps the selection and still refreshes list and counts.
        function test_h_bulkMoves() {
            const target = createGroup("Bulk target")
            const ids = F.seed(groups, token, [{ hostname: "g-bulk-1", status: "ONLINE" },
                                               { hostname: "g-bulk-2", status: "ONLINE" }])
            const page = openPage()
            tryVerify(function() { return listed(page, target) })
            findChild(page, "searchField").text = "g-bulk"
            tryCompare(deviceListModel, "totalCount", 2, 5000)
            tryCompare(deviceListModel, "loading", false)
            mouseClick(findChild(findChild(page, "deviceRow_" + ids[0]), "rowCheck"))
            mouseClick(findChild(findChild(page, "deviceRow_" + ids[1]), "rowCheck"))
            compare(deviceListModel.selectedCount, 2)
            const move = findChild(page, "moveToGroupButton")
            tryVerify(function() { return move.visible && move.width > 0 })
            mouseClick(move)
            const popover = page.groupMoverPopover
            tryCompare(popover, "opened", true)
            waitForRendering(page)
            compare(screenshots.saveAll(page.Window.window, "groups_move_popover").length, 4)
            const entry = findChild(popover.contentItem, "moverRow_" + target)
            tryVerify(function() { return entry && entry.width > 0 })
            mouseClick(entry)
            tryCompare(popover, "visible", false)
            tryCompare(deviceListModel, "selectedCount", 0, 10000)
            tryVerify(function() { return counts(page, target).text === "0/2" }, 10000)

            // Out of the group, one device refused: the selection stays.
            deviceListModel.selectAll()
            compare(deviceListModel.selectedCount, 2)
            F.script(groups, token, "/devices/" + ids[1], 500, "", false, 1, "PATCH")
            notices.clear()
            mouseClick(move)
            tryCompare(popover, "opened", true)
            mouseClick(findChild(popover.contentItem, "moverUnassignButton"))
            tryVerify(function() { return notices.signalArguments.some(function(a) { return a[2] === "error" }) }, 10000)
            tryVerify(function() { return counts(page, target).text === "0/1" }, 10000)
            compare(deviceListModel.selectedCount, 2)
            findChild(page, "searchField").text = ""
        }

        // A save through the server: a changed codec sends all four keys.
        function test_i_policySaved() {
            const pol = createGroup("Policy group")
            const page = openPage()
            tryVerify(function() { return listed(page, pol) })
            const row = hoverRow(page, pol)
            clickGlyph(row, "groupPolicy")
            const dialog = page.groupPolicyDialog
            tryCompare(dialog, "opened", true)
            waitForRendering(page)
            compare(screenshots.saveAll(page.Window.window, "groups_policy_capture").length, 4)
            mouseClick(findChild(dialog.contentItem, "policyTab_approval"))
            waitForRendering(page)
            compare(screenshots.saveAll(page.Window.window, "groups_policy_approval").length, 4)
            mouseClick(findChild(dialog.contentItem, "policyTab_network"))
            waitForRendering(page)
            compare(screenshots.saveAll(page.Window.window, "groups_policy_network").length, 4)
            mouseClick(findChild(dialog.contentItem, "policyTab_capture"))
            const codec = findChild(dialog.contentItem, "groupCodecBox")
            codec.currentIndex = 1
            mouseClick(findChild(dialog.contentItem, "policySave"))
            tryCompare(dialog, "visible", false)
            tryVerify(function() {
                const g = serverGroup(pol)
                return g && g.defaultCaptureSettings !== null && g.defaultCaptureSettings !== undefined
            }, 10000)
            const saved = serverGroup(pol).defaultCaptureSettings
            compare(Object.keys(saved).sort(), ["codec", "fps", "quality", "resolutionScale"])
            compare([saved.fps, saved.quality, saved.codec, saved.resolutionScale], [30, 85, "h264", 1])
            // The list again, and the dialog opens with what was saved.
            tryVerify(function() {
                for (let i = 0; i < page.groupListModel.count; ++i) {
                    const g = page.groupListModel.get(i)
                    if (g.groupId === pol)
                        return g.captureJson.indexOf("h264") >= 0
                }
                return false
            }, 10000)
            clickGlyph(hoverRow(page, pol), "groupPolicy")
            tryCompare(dialog, "opened", true)
            compare(codec.currentIndex, 1)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
        }

        // The end of a sign-in empties the list, and an answer still on its
        // way for the last user changes nothing. Runs last: it signs out.
        function test_z_signInEndMakesFetchesStale() {
            const page = openPage()
            const email = "groups@devicesui.test"
            F.script(groups, token, "/device-groups", 0, "", true, 1, "GET")
            tesselApp.fetchDeviceGroups()
            F.waitHeld(groups, token, 1)
            tesselApp.logout()
            tryCompare(tesselApp, "isAuthenticated", false, 15000)
            tryCompare(page.groupListModel, "count", 0)
            compare(findChild(page, "noGroupsHint").visible, true)
            waitForRendering(page)
            groupLists.clear()
            compare(F.release(), 1)
            token = F.signInAs(groups, email, "pw-groups-Secret1")
            settle()
            compare(groupLists.count, 0, "the old user's answer was dropped")
            compare(page.groupListModel.count, 0)
        }
    }

    // The popover alone: what it emits for each action.
    TestCase {
        id: popoverCases
        name: "GroupManagerPopover"
        when: windowShown && groups.completed

        property var selection: []

        function make(rows) {
            const model = createTemporaryObject(groupsComponent, testRoot)
            for (let i = 0; i < rows.length; ++i)
                model.append(rows[i])
            const p = createTemporaryObject(popoverComponent, testRoot, {
                groupsModel: model,
                selectedIdsFunc: function() { return popoverCases.selection }
            })
            return p
        }

        function spies(p) {
            const assign = createTemporaryQmlObject("import QtTest; SignalSpy { signalName: 'requestAssign' }", testRoot)
            assign.target = p
            const create = createTemporaryQmlObject("import QtTest; SignalSpy { signalName: 'requestCreateAndAssign' }", testRoot)
            create.target = p
            return { assign: assign, create: create }
        }

        function openIt(p) {
            p.open()
            tryCompare(p, "opened", true)
        }

        function test_nothingSelected() {
            selection = []
            const p = make([{ groupId: "g1", groupName: "One", deviceCount: 3 }])
            const s = spies(p)
            openIt(p)
            const err = findChild(p.contentItem, "moverError")
            mouseClick(findChild(p.contentItem, "moverUnassignButton"))
            compare(p.opened, true)
            compare(err.visible, false, "unassign stays silent")
            mouseClick(findChild(p.contentItem, "moverRow_g1"))
            compare(err.text, qsTranslate("GroupManagerPopover", "No devices selected"))
            compare(err.visible, true)
            compare(p.opened, true)
            // Create + Move with a name, nothing selected: the same message.
            mouseClick(findChild(p.contentItem, "moverNameField"))
            F.type(popoverCases, "New")
            compare(p._newGroupName, "New")
            mouseClick(findChild(p.contentItem, "moverCreateButton"))
            compare(p.opened, true)
            compare(s.assign.count + s.create.count, 0)
            // Reopened: name and message gone.
            p.close()
            tryCompare(p, "visible", false)
            openIt(p)
            compare(findChild(p.contentItem, "moverNameField").text, "")
            compare(err.visible, false)
        }

        function test_actions_data() {
            return [
                { tag: "group row", action: "row", assign: ["g1", ["d1", "d2"]] },
                { tag: "unassign", action: "unassign", assign: ["", ["d1", "d2"]] },
                { tag: "create, trimmed", action: "create", name: "  Night shift  ", create: ["Night shift", ["d1", "d2"]] },
            ]
        }

        function test_actions(data) {
            selection = []
            const p = make([{ groupId: "g1", groupName: "One", deviceCount: 3 }])
            const s = spies(p)
            openIt(p)
            // The ids are read at the click, not at the opening.
            selection = ["d1", "d2"]
            if (data.action === "row")
                mouseClick(findChild(p.contentItem, "moverRow_g1"))
            else if (data.action === "unassign")
                mouseClick(findChild(p.contentItem, "moverUnassignButton"))
            else {
                findChild(p.contentItem, "moverNameField").text = data.name
                mouseClick(findChild(p.contentItem, "moverCreateButton"))
            }
            tryCompare(p, "visible", false)
            if (data.assign) {
                compare(s.assign.count, 1)
                compare(s.assign.signalArguments[0][0], data.assign[0])
                compare(JSON.stringify(s.assign.signalArguments[0][1]), JSON.stringify(data.assign[1]))
            } else {
                compare(s.create.count, 1)
                compare(s.create.signalArguments[0][0], data.create[0])
                compare(JSON.stringify(s.create.signalArguments[0][1]), JSON.stringify(data.create[1]))
            }
        }

        function test_blankNameAndLooks() {
            selection = ["d1"]
            const p = make([{ groupId: "g1", groupName: "", deviceCount: 0 }, { groupId: "g2", groupName: "<b>x</b>" }])
            openIt(p)
            tryVerify(function() { return findChild(p.contentItem, "moverRow_g2") !== null })
            const button = findChild(p.contentItem, "moverCreateButton")
            findChild(p.contentItem, "moverNameField").text = "   "
            compare(button.enabled, false)
            const unnamed = findChild(p.contentItem, "moverRow_g1")
            compare(findChild(unnamed, "moverRowName").text, qsTranslate("GroupManagerPopover", "(unnamed)"))
            compare(findChild(unnamed, "moverRowCount").text, qsTranslate("GroupManagerPopover", "%1 devices").arg(0))
            const markup = findChild(findChild(p.contentItem, "moverRow_g2"), "moverRowName")
            compare(markup.textFormat, Text.PlainText)
            compare(findChild(findChild(p.contentItem, "moverRow_g2"), "moverRowCount").text,
                    qsTranslate("GroupManagerPopover", "%1 devices").arg(0))
        }

        function test_noGroups() {
            selection = ["d1"]
            const p = make([])
            const s = spies(p)
            openIt(p)
            compare(findChild(p.contentItem, "moverEmptyText").visible, true)
            findChild(p.contentItem, "moverNameField").text = "First"
            mouseClick(findChild(p.contentItem, "moverCreateButton"))
            tryCompare(p, "visible", false)
            compare(s.create.count, 1)
        }
    }

    // The policy dialog alone: exactly what a save emits.
    TestCase {
        id: policyCases
        name: "GroupPolicyDialog"
        when: windowShown && popoverCases.completed

        function make() {
            const d = createTemporaryObject(policyComponent, testRoot)
            const spy = createTemporaryQmlObject("import QtTest; SignalSpy { signalName: 'requestSave' }", testRoot)
            spy.target = d
            return { dialog: d, spy: spy }
        }

        function field(d, name) {
            return findChild(d.contentItem, name)
        }

        function test_save_data() {
            const full = { fps: 24, quality: 70, codec: "h264", resolutionScale: 0.5 }
            return [
                { tag: "no capture stored, untouched", capture: undefined, shown: ["30", "85", 0, "1"], json: null },
                { tag: "only the codec", capture: undefined, set: { codec: 1 },
                  json: '{"defaultCaptureSettings":{"fps":30,"quality":85,"codec":"h264","resolutionScale":1}}' },
                { tag: "fps 29.97 reads 29", capture: undefined, set: { fps: "29.97" },
                  json: '{"defaultCaptureSettings":{"fps":29,"quality":85,"codec":"jpeg","resolutionScale":1}}' },
                { tag: "bounds inclusive", capture: undefined, set: { fps: "120", quality: "10", scale: "2" },
                  json: '{"defaultCaptureSettings":{"fps":120,"quality":10,"codec":"jpeg","resolutionScale":2}}' },
                { tag: "lower bounds", capture: undefined, set: { fps: "1", quality: "100", scale: "0.1" },
                  json: '{"defaultCaptureSettings":{"fps":1,"quality":100,"codec":"jpeg","resolutionScale":0.1}}' },
                { tag: "stored values shown", capture: full, shown: ["24", "70", 1, "0.5"], json: null },
                { tag: "returned to the opened values", capture: full, set: { fps: "25", fpsBack: "24" }, json: null },
                { tag: "fps 0", capture: undefined, set: { fps: "0" }, error: "FPS must be 1-120." },
                { tag: "fps 121", capture: undefined, set: { fps: "121" }, error: "FPS must be 1-120." },
                { tag: "fps empty", capture: undefined, set: { fps: "" }, error: "FPS must be 1-120." },
                { tag: "fps letter", capture: undefined, set: { fps: "x5" }, error: "FPS must be 1-120." },
                { tag: "quality 9", capture: undefined, set: { quality: "9" }, error: "Quality must be 10-100." },
                { tag: "quality 101", capture: undefined, set: { quality: "101" }, error: "Quality must be 10-100." },
                { tag: "scale 0.05", capture: undefined, set: { scale: "0.05" }, error: "Resolution scale must be 0.1-2.0." },
                { tag: "scale 2.5", capture: undefined, set: { scale: "2.5" }, error: "Resolution scale must be 0.1-2.0." },
                { tag: "fps before quality", capture: undefined, set: { fps: "0", quality: "0" }, error: "FPS must be 1-120." },
                { tag: "failure on the network tab shows capture", capture: undefined, set: { scale: "9", tab: "network" },
                  error: "Resolution scale must be 0.1-2.0." },
                { tag: "ips trimmed, blanks dropped", ips: ["10.0.0.1"], set: { ips: "  10.0.0.1 \n\n 192.168.0.0/16  \r\n" },
                  json: '{"ipWhitelist":["10.0.0.1","192.168.0.0/16"]}' },
                { tag: "ips differ only in blanks", ips: ["10.0.0.1", "10.0.0.2"], set: { ips: "\n 10.0.0.1\r\n\n10.0.0.2 \n" },
                  json: null },
                { tag: "ips emptied", ips: ["10.0.0.1"], set: { ips: "" }, json: '{"ipWhitelist":[]}' },
                { tag: "no group default clears", mode: "auto", set: { mode: "" }, warning: true,
                  json: '{"defaultApprovalMode":null}' },
                { tag: "opened mode again", mode: "auto", set: { mode: "", modeBack: "auto" }, warning: true, json: null },
                { tag: "password opens as prompt", mode: "password", selected: "prompt", json: null },
                { tag: "mode chosen", mode: "", set: { mode: "whitelist" }, json: '{"defaultApprovalMode":"whitelist"}' },
                { tag: "key order", capture: undefined, mode: "prompt", ips: [], set: { mode: "auto", ips: "1.2.3.4", quality: "50" },
                  json: '{"defaultCaptureSettings":{"fps":30,"quality":50,"codec":"jpeg","resolutionScale":1},"ipWhitelist":["1.2.3.4"],"defaultApprovalMode":"auto"}' },
            ]
        }

        function test_save(data) {
            const m = make()
            const d = m.dialog
            d.openFor("grp-1", "Lab", 4, data.mode, data.ips, data.capture)
            tryCompare(d, "opened", true)
            compare(d._tab, "capture")
            if (data.shown) {
                compare(field(d, "groupFpsField").text, data.shown[0])
                compare(field(d, "groupQualityField").text, data.shown[1])
                compare(field(d, "groupCodecBox").currentIndex, data.shown[2])
                compare(field(d, "groupScaleField").text, data.shown[3])
            }
            if (data.selected)
                compare(d.selectedApprovalMode, data.selected)
            const set = data.set || {}
            if (set.fps !== undefined) field(d, "groupFpsField").text = set.fps
            if (set.fpsBack !== undefined) field(d, "groupFpsField").text = set.fpsBack
            if (set.quality !== undefined) field(d, "groupQualityField").text = set.quality
            if (set.scale !== undefined) field(d, "groupScaleField").text = set.scale
            if (set.codec !== undefined) field(d, "groupCodecBox").currentIndex = set.codec
            if (set.ips !== undefined) field(d, "groupIpList").text = set.ips
            if (set.mode !== undefined) {
                mouseClick(field(d, "policyTab_approval"))
                const card = field(d, "approvalCard_" + (set.mode === "" ? "none" : set.mode))
                tryVerify(function() { return card.width > 0 })
                waitForItemPolished(card.parent)
                mouseClick(card)
                compare(field(d, "groupApprovalClears").visible, data.warning === true)
            }
            if (set.modeBack !== undefined) {
                const back = field(d, "approvalCard_" + set.modeBack)
                waitForItemPolished(back.parent)
                mouseClick(back)
                compare(field(d, "groupApprovalClears").visible, false)
            }
            if (set.tab)
                mouseClick(field(d, "policyTab_" + set.tab))
            mouseClick(field(d, "policySave"))
            if (data.error) {
                compare(d.opened, true)
                compare(d._error, qsTranslate("GroupPolicyDialog", data.error))
                compare(field(d, "policyError").visible, true)
                compare(d._tab, "capture")
                compare(m.spy.count, 0)
                return
            }
            tryCompare(d, "visible", false)
            if (data.json === null) {
                compare(m.spy.count, 0)
            } else {
                compare(m.spy.count, 1)
                compare(m.spy.signalArguments[0][0], "grp-1")
                compare(m.spy.signalArguments[0][1], data.json)
            }
        }

        // Every opening starts afresh; cancel, close glyph and Escape emit nothing.
        function test_reopenAndCancel() {
            const m = make()
            const d = m.dialog
            d.openFor("grp-2", "<i>Lab</i>", 2, "auto", ["10.0.0.1"], { fps: 15 })
            tryCompare(d, "opened", true)
            compare(field(d, "policySubtitle").textFormat, Text.PlainText)
            field(d, "groupFpsField").text = "0"
            mouseClick(field(d, "policySave"))
            compare(field(d, "policyError").visible, true)
            mouseClick(field(d, "policyTab_network"))
            mouseClick(field(d, "policyCancel"))
            tryCompare(d, "visible", false)
            d.openFor("grp-2", "Lab", 2, "auto", ["10.0.0.1"], { fps: 15 })
            tryCompare(d, "opened", true)
            compare(d._tab, "capture")
            compare(d._error, "")
            compare(field(d, "groupFpsField").text, "15")
            field(d, "groupFpsField").text = "16"
            mouseClick(field(d, "policyClose"))
            tryCompare(d, "visible", false)
            d.openFor("grp-2", "Lab", 2, "auto", [], {})
            tryCompare(d, "opened", true)
            field(d, "groupFpsField").text = "16"
            keyClick(Qt.Key_Escape)
            tryCompare(d, "visible", false)
            compare(m.spy.count, 0)
        }
    }
}

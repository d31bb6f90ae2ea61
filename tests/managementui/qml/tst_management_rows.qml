import QtQuick
import QtTest
import "qrc:/Norvik/Tessel/qml"

// The remote management page's rows, header, toast and hints with the
// program's own device manager signed in against the reference server; the
// lists come through the page's result handlers as the manager hands them
// over, in the shapes a server may send.
Item {
    id: testRoot
    width: 1100
    height: 760

    ManagementCommandsPage {
        id: page
        anchors.fill: parent
        deviceId: "dev-rows"
        deviceHostname: "rows-pc"
    }

    SignalSpy {
        id: killed
        target: deviceManager
        signalName: "processKilled"
    }
    SignalSpy {
        id: acted
        target: deviceManager
        signalName: "serviceActionCompleted"
    }
    SignalSpy {
        id: busySpy
        target: deviceManager
        signalName: "busyChanged"
    }

    TestCase {
        id: rows
        name: "ManagementRows"
        when: windowShown

        function initTestCase() {
            NRI18n.switchLanguage("en")
            const email = "rows@managementui.test"
            const password = "pw-rows-Secret1"
            const created = testServer.request("POST", "/test/users",
                                               { email: email, password: password, role: "OrgAdmin", newTenant: true },
                                               testServer.adminToken())
            verify(created.status === 200 || created.status === 201, JSON.stringify(created))
            tesselApp.login(email, password, false)
            tryCompare(tesselApp, "isAuthenticated", true, 20000)
        }

        function init() {
            page.deviceId = "dev-rows"
            killed.clear()
            acted.clear()
            busySpy.clear()
        }

        function results() {
            return findChild(page, "managerResults")
        }
        function cell(list, index, name) {
            const view = findChild(page, list)
            view.positionViewAtIndex(index, ListView.Contain)
            const row = view.itemAtIndex(index)
            verify(row, "row " + index)
            return findChild(row, name)
        }
        function clickIn(item) {
            tryVerify(function() { return item.visible && item.width > 0 })
            mouseClick(item)
        }

        function test_header_names() {
            compare(findChild(page, "deviceName").text, "rows-pc")
            page.deviceHostname = ""
            compare(findChild(page, "deviceName").text, "dev-rows")
            page.deviceHostname = "rows-pc"
        }

        function test_process_rows() {
            mouseClick(findChild(page, "tab_processes"))
            // The click asked the server; its answer (an unknown device) comes first.
            tryCompare(deviceManager, "busy", false, 20000)
            results().onProcessesLoaded([
                { Pid: 7, Name: "svc.exe", cpu: 3, memMb: 12.6 },
                { pid: 0, name: "idle" },
                { pid: 12, memMb: 12.5, cpu: 0.04 },
            ], "dev-rows")
            compare(findChild(page, "processTitle").text, "Running processes (3)")
            compare(cell("processList", 0, "pidCell").text, "7")
            compare(cell("processList", 0, "nameCell").text, "svc.exe")
            compare(cell("processList", 0, "cpuCell").text, "3.0%")
            compare(cell("processList", 0, "memCell").text, "13 MB")
            compare(cell("processList", 1, "pidCell").text, "0")
            compare(cell("processList", 1, "cpuCell").text, "")
            compare(cell("processList", 1, "memCell").text, "")
            compare(cell("processList", 2, "nameCell").text, "-")
            compare(cell("processList", 2, "memCell").text, "13 MB")
            compare(cell("processList", 2, "cpuCell").text, "0.0%")
            verify(!findChild(page, "processEmpty").visible)

            // Kill sends nothing for pid 0, and kills by "Pid".
            busySpy.clear()
            clickIn(cell("processList", 1, "killButton"))
            wait(50)
            compare(busySpy.count, 0)
            clickIn(cell("processList", 0, "killButton"))
            killed.wait(20000)
            compare(killed.signalArguments[0][0], 7)
            compare(killed.signalArguments[0][2], "dev-rows")
            tryCompare(findChild(page, "statusToast"), "text", "Kill failed")
            verify(findChild(page, "statusToast").isError)
            verify(findChild(page, "errorRow").text.indexOf("Could not end the process.") === 0)
            // A failed kill does not list again.
            compare(findChild(page, "processTitle").text, "Running processes (3)")
        }

        function test_other_device_results_left_aside() {
            page.deviceId = "dev-rows"
            results().onProcessesLoaded([{ pid: 1, name: "init" }], "dev-rows")
            compare(findChild(page, "processList").count, 1)
            results().onProcessesLoaded([{ pid: 2, name: "a" }, { pid: 3, name: "b" }], "dev-elsewhere")
            results().onExecCompleted("other", "", 0, "dev-elsewhere")
            compare(findChild(page, "processList").count, 1)
            compare(findChild(page, "execOutput").exitCode, -1)
            // A device change empties the lists.
            page.deviceId = "dev-next"
            compare(findChild(page, "processList").count, 0)
        }

        function test_service_rows() {
            mouseClick(findChild(page, "tab_services"))
            tryCompare(deviceManager, "busy", false, 20000)
            results().onServicesLoaded([
                { name: "a.service" },
                { name: "b.service", displayName: "Bee <b>service</b>", status: "running" },
                { displayName: "Only shown", state: "stopped" },
                { name: "c.service", state: "RUNNING" },
            ], "dev-rows")
            compare(findChild(page, "serviceTitle").text, "Services (4)")
            compare(cell("serviceList", 0, "nameCell").text, "a.service")
            compare(cell("serviceList", 1, "nameCell").text, "Bee <b>service</b>")
            compare(cell("serviceList", 1, "nameCell").textFormat, Text.PlainText)
            compare(cell("serviceList", 1, "stateCell").text, "running")
            compare(cell("serviceList", 1, "stateCell").color, NRThemeManager.safetyRun)
            compare(cell("serviceList", 2, "stateCell").text, "stopped")
            compare(cell("serviceList", 2, "stateCell").color, NRThemeManager.textMuted)
            compare(cell("serviceList", 3, "stateCell").color, NRThemeManager.safetyRun)

            // Acts on the key name, not the shown one.
            clickIn(cell("serviceList", 1, "service_restart"))
            acted.wait(20000)
            compare(acted.signalArguments[0][0], "b.service")
            compare(acted.signalArguments[0][1], "restart")
            compare(acted.signalArguments[0][3], "dev-rows")
            tryCompare(findChild(page, "statusToast"), "text", "Service action failed")
        }

        function test_empty_hint_and_toast() {
            results().onServicesLoaded([], "dev-rows")
            mouseClick(findChild(page, "tab_services"))
            // Hidden while the list loads, shown once nothing is out.
            verify(deviceManager.busy)
            verify(!findChild(page, "serviceEmpty").visible)
            tryCompare(deviceManager, "busy", false, 20000)
            tryCompare(findChild(page, "serviceEmpty"), "visible", true)
            const toast = findChild(page, "statusToast")
            toast.showMessage("first")
            verify(!toast.isError)
            wait(1500)
            toast.showMessage("second", true)
            compare(toast.text, "second")
            verify(toast.isError)
            wait(2000)
            compare(toast.opacity, 1)
            tryCompare(toast, "visible", false, 3000)
        }
    }
}

import QtQuick
import QtQuick.Window
import Norvik.Ui

// Every control of the gallery in one window, with sample texts in the
// language in force. Signals are reported as "event {json}" lines.
Window {
    id: window
    width: 1100
    height: 760
    visible: true
    title: "Norvik.Ui gallery"
    color: NRThemeManager.pageBg

    function t(en, ko) {
        return NRI18n.language === "ko" ? ko : en
    }
    function report(name, args) {
        console.info("event " + JSON.stringify({ event: name, args: args }))
    }

    // The bar's own state, reported as it changes.
    readonly property bool toolbarInteracting: toolbar._userInteracting
    onToolbarInteractingChanged: report("userInteracting", [toolbarInteracting])

    property var rows: [
        { name: t("Reception desk", "접수 데스크"), ip: "10.0.0.21", os: "Debian 12", status: t("online", "온라인") },
        { name: t("Lab printer host", "실험실 프린터 호스트"), ip: "10.0.0.7", os: "Windows 11", status: t("offline", "오프라인") },
        { name: t("Build server", "빌드 서버"), ip: "10.0.1.2", os: "Ubuntu 24.04", status: t("online", "온라인") },
        { name: t("Front office", "프런트 오피스"), ip: "10.0.0.33", os: "Windows 10", status: t("idle", "대기") }
    ]

    NRSidebar {
        id: sidebar
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        model: [
            { icon: "qrc:/gallery/nav.svg", label: window.t("Home", "홈"), path: "/home", active: true },
            { icon: "qrc:/gallery/nav.svg", label: window.t("Devices", "장치"), path: "/devices" },
            { icon: "qrc:/gallery/nav.svg", label: window.t("Sessions", "세션"), path: "/sessions" }
        ]
        onCollapsedChanged: window.report("collapsedChanged", [collapsed])
        onItemClicked: (index, path) => window.report("itemClicked", [index, path])
    }

    Column {
        anchors.left: sidebar.right
        anchors.right: parent.right
        anchors.top: parent.top
        spacing: 8

        NRHeader {
            width: parent.width
            title: window.t("Devices of the organisation", "조직의 장치")
            showBackButton: true
            rightActions: Component {
                NRButton {
                    text: "Open dialog"
                    compact: true
                    onClicked: dialog.shown = true
                }
            }
            onBackClicked: window.report("backClicked", [])
        }

        NRTabBar {
            x: 16
            model: [
                { label: window.t("All", "전체"), count: 4 },
                { label: window.t("Online", "온라인"), count: 2 },
                { label: window.t("Offline", "오프라인"), count: 0 },
                { label: window.t("Archived", "보관됨") }
            ]
            onTabClicked: (index) => window.report("tabClicked", [index, currentIndex])
        }

        NRDataTable {
            id: table
            x: 16
            width: parent.width - 32
            height: 240
            selectable: true
            columns: [
                { key: "name", title: window.t("Name", "이름") },
                { key: "ip", title: window.t("Address", "주소"), width: 140, role: "mono" },
                { key: "os", title: window.t("System", "시스템") },
                { key: "status", title: window.t("Status", "상태"), width: 120 }
            ]
            model: window.rows
            onSortChanged: (field, order) => {
                window.report("sortChanged", [field, order])
                const sorted = window.rows.slice()
                sorted.sort((a, b) => (a[field] < b[field] ? -1 : a[field] > b[field] ? 1 : 0)
                                      * (order === "asc" ? 1 : -1))
                model = sorted
            }
            onRowClicked: (index) => window.report("rowClicked", [index, selectedIndex])
            onRowDoubleClicked: (index) => window.report("rowDoubleClicked", [index])
        }

        NRPagination {
            anchors.horizontalCenter: parent.horizontalCenter
            totalPages: 10
            onPageChanged: (page) => window.report("pageChanged", [page, currentPage])
        }

        NRSpecialKeyBar {
            id: keys
            x: 16
            width: parent.width - 32
            onSpecialKeyPressed: (key) => window.report("specialKeyPressed", [key])
            onModifierToggled: (key) => {
                window.report("modifierToggled", [key])
                if (key === Qt.Key_Control)
                    ctrlActive = !ctrlActive
            }
        }

        Row {
            x: 16
            spacing: 8
            NRButton {
                text: "Hold toolbar"
                variant: "secondary"
                compact: true
                onClicked: {
                    toolbar.forceVisible = !toolbar.forceVisible
                    window.report("forceVisible", [toolbar.forceVisible])
                }
            }
            NRButton {
                text: "Marker"
                variant: "ghost"
                compact: true
                onClicked: window.report("marker", [])
            }
        }

        Item {
            width: parent.width
            height: 100

            NRMobileToolbar {
                id: toolbar
                width: 480
                connectionQuality: "fair"
                onKeyboardToggled: {
                    keyboardVisible = !keyboardVisible
                    window.report("keyboardToggled", [])
                }
                onSettingsRequested: window.report("settingsRequested", [])
                onDisconnectRequested: window.report("disconnectRequested", [])
            }
        }
    }

    NRDialog {
        id: dialog
        title: window.t("Delete device", "장치 삭제")
        onShownChanged: window.report("shown", [shown])
        onClosed: window.report("closed", [shown])
        onAccepted: window.report("accepted", [shown])
        footer: Component {
            Row {
                spacing: 8
                NRButton { text: "Cancel"; variant: "secondary"; onClicked: dialog.shown = false }
                NRButton { text: "Delete"; variant: "danger"; onClicked: dialog.shown = false }
            }
        }

        Text {
            x: 20
            y: 16
            width: 360
            text: window.t("The device leaves the organisation and its sessions end.",
                           "장치가 조직에서 제거되고 세션이 종료됩니다.")
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: NRThemeManager.textSecondary
            font.family: NRThemeManager.fontFamily
            font.pixelSize: 14
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item { y: 60; width: 1; height: 16 }
    }
}

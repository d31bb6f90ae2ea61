import QtQuick
import QtTest
import Norvik.Ui

// The controls of this half in their states, saved in dark/light x ko/en for
// people to look at. The controls translate nothing: the sample texts follow
// the language here, as an owner's would.
Rectangle {
    id: page
    width: 1100
    height: 1000
    color: NRThemeManager.pageBg

    function t(en, ko) {
        return NRI18n.language === "ko" ? ko : en
    }

    readonly property var rows: [
        { name: t("Reception desk", "접수 데스크"), ip: "10.0.0.21", os: "Debian 12", status: t("online", "온라인") },
        { name: t("Lab printer host with a very long name", "아주 긴 이름을 가진 실험실 프린터 호스트"),
          ip: "10.0.0.7", os: "Windows 11", status: t("offline", "오프라인") },
        { name: t("Build server", "빌드 서버"), ip: "10.0.1.2", os: null, status: false },
        null
    ]
    readonly property var columns: [
        { key: "name", title: t("Name", "이름") },
        { key: "ip", title: t("Address", "주소"), width: 130, role: "mono" },
        { key: "os", title: t("System", "시스템") },
        { key: "status", title: t("Status", "상태"), width: 110 }
    ]

    Item {
        id: overview
        width: 1100
        height: 600

        NRSidebar {
            id: sidebar
            model: [
                { icon: Qt.resolvedUrl("nav.svg"), label: page.t("Home", "홈"), active: true },
                { icon: Qt.resolvedUrl("nav.svg"), label: page.t("Devices", "장치") },
                { icon: Qt.resolvedUrl("nav.svg"), label: page.t("Sessions and recordings of the week",
                                                                   "이번 주의 세션과 녹화") }
            ]
        }

        Column {
            anchors.left: sidebar.right
            anchors.right: parent.right
            spacing: 10

            NRHeader {
                width: parent.width
                title: page.t("Devices of the organisation", "조직의 장치")
                showBackButton: true
                rightActions: Component {
                    NRButton { text: page.t("Add device", "장치 추가"); compact: true }
                }
            }
            NRTabBar {
                x: 16
                currentIndex: 1
                model: [
                    { label: page.t("All", "전체"), count: 4 },
                    { label: page.t("Online", "온라인"), count: 2 },
                    { label: page.t("Offline", "오프라인"), count: 0 },
                    { label: page.t("Archived", "보관됨") }
                ]
            }
            NRDataTable {
                id: table
                x: 16
                width: parent.width - 32
                height: 240
                selectable: true
                selectedIndex: 0
                columns: page.columns
                model: page.rows
            }
            NRPagination {
                anchors.horizontalCenter: parent.horizontalCenter
                totalPages: 10
                currentPage: 4
            }
            NRSpecialKeyBar {
                x: 16
                width: parent.width - 32
                ctrlActive: true
            }
        }
    }

    Row {
        id: states
        y: 610
        x: 16
        spacing: 16

        Column {
            spacing: 8
            NRDataTable {
                width: 320
                height: 110
                columns: page.columns.slice(0, 2)
                loading: true
                model: page.rows
            }
            NRDataTable {
                width: 320
                height: 110
                columns: page.columns.slice(0, 2)
                emptyText: page.t("No devices yet", "아직 장치가 없습니다")
                model: []
            }
        }
        Column {
            spacing: 10
            NRPagination {}
            NRPagination { totalPages: 0 }
            NRPagination { totalPages: 10; currentPage: 10 }
            NRPagination { totalPages: 10; currentPage: 12 }
            NRTabBar {
                currentIndex: -1
                model: [{ label: page.t("Nothing active", "활성 없음"), count: 12345 }, "plain"]
            }
        }
        Column {
            spacing: 8
            width: 360
            Repeater {
                model: ["good", "fair", "poor", ""]
                Item {
                    width: 360
                    height: 80
                    NRMobileToolbar {
                        forceVisible: true
                        connectionQuality: modelData
                        keyboardVisible: index % 2 === 1
                    }
                }
            }
        }
    }

    NRDialog {
        id: dialog
        title: page.t("Delete the device \"Reception desk\" and every session it holds",
                      "장치 \"접수 데스크\"와 그 장치의 모든 세션 삭제")
        footer: Component {
            Row {
                spacing: 8
                NRButton { text: page.t("Cancel", "취소"); variant: "secondary" }
                NRButton { text: page.t("Delete", "삭제"); variant: "danger" }
            }
        }
        Text {
            x: 20
            y: 16
            width: 360
            text: page.t("The device leaves the organisation and its sessions end.",
                         "장치가 조직에서 제거되고 세션이 종료됩니다.")
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: NRThemeManager.textSecondary
            font.family: NRThemeManager.fontFamily
            font.pixelSize: 14
        }
        Item { y: 60; width: 1; height: 16 }
    }

    TestCase {
        name: "Gallery2"
        when: windowShown

        function test_screenshots() {
            // The second table row under the pointer, the first one selected.
            mouseMove(findChild(table, "row_1"), 200, 20)
            compare(screenshots.saveAll(overview, "overview").length, 4)
            compare(screenshots.saveAll(states, "states").length, 4)

            sidebar.collapsed = true
            tryCompare(sidebar, "width", 64)
            const row = findChild(sidebar, "navItem_2")
            mouseMove(row, 30, 20)
            tryCompare(findChild(row, "tooltip"), "visible", true, 2000)
            compare(screenshots.saveAll(overview, "sidebar_collapsed").length, 4)
            sidebar.collapsed = false

            dialog.shown = true
            tryCompare(dialog, "opacity", 1.0)
            mouseMove(findChild(dialog, "closeButton"), 14, 14)
            compare(screenshots.saveAll(page, "dialog").length, 4)
            dialog.shown = false
        }
    }
}

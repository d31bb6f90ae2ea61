import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The management area: a tab bar over the page of the selected tab. The
// selection and the navigation controller's current page follow each other;
// which tab stands for which page is the controller's one table.
Item {
    id: root

    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null
    readonly property var _nav: typeof navController !== "undefined" ? navController : null
    // Off while the tabs are built, so that building them asks for no page.
    property bool _synced: false

    function _selectTabOfPage(page) {
        if (!_nav)
            return
        const tab = _nav.managementTabOf(page)
        if (tab >= 0)
            tabBar.currentIndex = tab
    }

    component MgmtTab: TabButton {
        id: tab

        property int tabIndex: 0

        width: implicitWidth
        height: tabBar.height
        // The button reports no role of its own; its mouse area stands for it.
        Accessible.ignored: true

        contentItem: Text {
            text: tab.text
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font.family: root._theme ? root._theme.fontFamily : ""
            font.pixelSize: 13
            font.weight: tab.checked ? Font.Bold : Font.Medium
            color: !root._theme ? "transparent" : tab.checked ? root._theme.textPrimary : root._theme.textSecondary
            Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
        }
        background: Item {
            Rectangle {
                objectName: "tabUnderline"
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                width: parent.width - 8
                height: 2
                radius: 1
                visible: tab.checked
                color: root._theme ? root._theme.norvikRed : "transparent"
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            Accessible.role: Accessible.PageTab
            Accessible.name: tab.text
            Accessible.onPressAction: tabBar.currentIndex = tab.tabIndex
            onClicked: tabBar.currentIndex = tab.tabIndex
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            color: root._theme ? root._theme.surface : "transparent"

            TabBar {
                id: tabBar
                objectName: "managementTabBar"
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                background: null

                MgmtTab { tabIndex: 0; objectName: "tabDevices"; text: qsTr("Devices") }
                MgmtTab { tabIndex: 1; objectName: "tabSessions"; text: qsTr("Sessions") }
                MgmtTab { tabIndex: 2; objectName: "tabUsers"; text: qsTr("Users") }
                MgmtTab { tabIndex: 3; objectName: "tabAuditLogs"; text: qsTr("Audit Logs") }
                MgmtTab { tabIndex: 4; objectName: "tabEndpoints"; text: qsTr("Endpoints") }

                onCurrentIndexChanged: {
                    if (!root._synced || !root._nav)
                        return
                    const page = root._nav.managementPageOf(currentIndex)
                    if (page >= 0 && page !== root._nav.currentPage)
                        root._nav.navigateTo(page)
                }
            }
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 1
                color: root._theme ? root._theme.border : "transparent"
            }
        }

        // The five tab pages, in tab order, each created with the management
        // page; only the selected one shows.
        StackLayout {
            id: content
            objectName: "managementContent"
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabBar.currentIndex

            DevicesPage {}
            SessionsPage {}
            UsersPage {}
            AuditLogsPage {}
            EndpointsPage {}
        }
    }

    Connections {
        target: root._nav
        function onCurrentPageChanged() { root._selectTabOfPage(root._nav.currentPage) }
    }

    Component.onCompleted: {
        if (_nav)
            _selectTabOfPage(_nav.currentPage)
        _synced = true
    }
}

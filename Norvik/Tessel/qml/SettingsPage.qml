import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Norvik.Ui

// The settings screen: the common tab (connection, server, about, network),
// the receiving tab (this PC's Connection ID and its security policy) and the
// account tab, in one scrolling column whose items show by tab. The main
// window creates a new page for each visit.
Item {
    id: root
    objectName: "settingsPage"

    // The account tab's state.
    property bool _showPasswordForm: false
    property bool _logoutConfirmVisible: false
    readonly property bool _canChangePassword: _app !== null && _app.isAuthenticated
                                               && _app.deploymentMode === "self_hosted"

    readonly property var _app: typeof tesselApp !== "undefined" ? tesselApp : null
    readonly property var _settings: typeof settingsManager !== "undefined" ? settingsManager : null
    readonly property int _tab: settingsTabBar.currentIndex

    readonly property alias settingsTabBar: settingsTabBar
    readonly property alias contentColumn: contentColumn
    readonly property alias connTypeSection: connTypeSection
    readonly property alias copyDoneTimer: copyDoneTimer
    readonly property alias logoutConfirmDialog: accountCard.logoutConfirmDialog

    function roleColor(role) {
        switch (role) {
        case "SuperAdmin": return NRThemeManager.norvikRed
        case "OrgAdmin": return NRThemeManager.safetyInfo
        case "Technician": return NRThemeManager.safetyRun
        default: return NRThemeManager.textMuted
        }
    }

    function _on(tabs) {
        return tabs.indexOf(_tab) >= 0
    }

    // The declarative layer has no clipboard of its own.
    function copyText(text) {
        clipboardHelper.text = text
        clipboardHelper.selectAll()
        clipboardHelper.copy()
    }

    function copyConnectionId() {
        const id = _settings ? _settings.connectionId : ""
        if (id === "")
            return
        copyText(id)
        copyDoneTimer.restart()
    }

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.pageBg
    }

    TabBar {
        id: settingsTabBar
        objectName: "settingsTabBar"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: 40
        background: Rectangle {
            color: NRThemeManager.surface
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: NRThemeManager.border
            }
        }
        Repeater {
            // Korean titles in both languages.
            model: [qsTr("연결/서버"), qsTr("수신 설정"), qsTr("계정")]
            TabButton {
                id: tab
                required property string modelData
                required property int index
                objectName: "settingsTab" + index
                text: modelData
                width: implicitWidth + 24
                height: settingsTabBar.height
                // On the bus as a tab a screen reader presses; its label is
                // no tab of its own.
                Accessible.name: text
                Accessible.onPressAction: settingsTabBar.currentIndex = tab.index
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 13
                background: Rectangle {
                    color: "transparent"
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 2
                        color: tab.checked ? NRThemeManager.norvikRed : "transparent"
                    }
                }
                contentItem: Text {
                    text: tab.text
                    font: tab.font
                    color: tab.checked ? NRThemeManager.norvikRed : NRThemeManager.textSecondary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    textFormat: Text.PlainText
                    Accessible.ignored: true
                }
                HoverHandler { cursorShape: Qt.PointingHandCursor }
            }
        }
    }

    Rectangle {
        id: tabDescBar
        objectName: "tabDescBar"
        anchors.top: settingsTabBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: 28
        color: NRThemeManager.surface
        border.width: 1
        border.color: NRThemeManager.border
        ScreenText {
            anchors.centerIn: parent
            color: NRThemeManager.textMuted
            font.pixelSize: 12
            text: root._tab === 0 ? qsTr("공통 설정")
                : root._tab === 1 ? qsTr("이 PC를 원격으로 받을 때 사용하는 설정")
                : qsTr("원격 제어를 시작할 때 사용하는 설정")
        }
    }

    ScrollView {
        id: mainScrollView
        objectName: "mainScrollView"
        anchors.top: tabDescBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: availableWidth
        clip: true

        Column {
            width: mainScrollView.availableWidth
            spacing: 0

            Item { width: 1; height: 24 }

            Column {
                id: contentColumn
                objectName: "contentColumn"
                x: 24
                width: parent.width - 48
                spacing: 0

                ScreenText {
                    objectName: "pageHeader"
                    text: qsTr("Settings")
                    font.pixelSize: 22
                    font.bold: true
                    Accessible.role: Accessible.Heading
                }
                Item { objectName: "gap2"; width: 1; height: 24 }

                SettingsConnectionCard {
                    id: connTypeSection
                    objectName: "connTypeSection"
                    visible: root._on([0])
                }
                Item { objectName: "gap4"; width: 1; height: 16; visible: root._on([0]) }
                SettingsServerCard {
                    id: serverSection
                    objectName: "serverSection"
                    visible: root._on([0])
                    copyDone: copyDoneTimer.running
                    onCopyRequested: root.copyConnectionId()
                }
                Item { objectName: "gap6"; width: 1; height: 16; visible: root._on([0, 2]) }
                SettingsAccountCard {
                    id: accountCard
                    objectName: "accountSection"
                    page: root
                    visible: root._on([2])
                }
                Item { objectName: "gap8"; width: 1; height: 16; visible: root._on([0, 2]) }
                SettingsCard {
                    id: aboutSection
                    objectName: "aboutSection"
                    title: qsTr("About")
                    visible: root._on([0])
                    ScreenText { text: qsTr("Version"); color: NRThemeManager.textSecondary }
                    Item { width: 1; height: 4 }
                    ScreenText {
                        objectName: "versionValue"
                        text: root._settings ? root._settings.appVersion : ""
                        font.family: NRThemeManager.monoFontFamily
                        font.pixelSize: 14
                    }
                    Item { width: 1; height: 16 }
                    ScreenText { text: "Norvik Tessel Hub"; color: NRThemeManager.textMuted }
                }
                Item { objectName: "gap10"; width: 1; height: 32; visible: root._on([0]) }

                Rectangle {
                    objectName: "connectionIdBadge"
                    width: parent.width
                    height: 60
                    radius: 8
                    visible: root._on([1])
                    color: "transparent"
                    border.width: 1
                    border.color: Qt.rgba(NRThemeManager.norvikRed.r, NRThemeManager.norvikRed.g,
                                          NRThemeManager.norvikRed.b, 0.3)
                    RowLayout {
                        anchors.fill: parent
                        anchors.margins: 16
                        spacing: 12
                        ScreenText {
                            Layout.fillWidth: true
                            text: qsTr("내 Connection ID")
                            color: NRThemeManager.textMuted
                            font.pixelSize: 12
                        }
                        ScreenText {
                            objectName: "badgeConnectionId"
                            text: root._app ? root._app.connectionId : "---"
                            font.family: NRThemeManager.monoFontFamily
                            font.pixelSize: 18
                            font.bold: true
                            font.letterSpacing: 2
                        }
                    }
                }
                Item { objectName: "gap12"; width: 1; height: 12; visible: root._on([1]) }
                PolicyAccessCard { objectName: "accessSection"; visible: root._on([1]) }
                Item { objectName: "gap14"; width: 1; height: 16; visible: root._on([1]) }
                PolicyPermissionsCard { objectName: "permissionsSection"; visible: root._on([1]) }
                Item { objectName: "gap16"; width: 1; height: 16; visible: root._on([1]) }
                PolicySessionCard { objectName: "sessionSection"; visible: root._on([1]) }
                Item { objectName: "gap18"; width: 1; height: 16; visible: root._on([0, 1]) }
                PolicyNetworkCard { objectName: "networkSection"; visible: root._on([0]) }
                Item { objectName: "gap20"; width: 1; height: 16; visible: root._on([0, 1]) }
                PolicyLoggingCard { objectName: "loggingSection"; visible: root._on([1]) }
                Item { objectName: "gap22"; width: 1; height: 16; visible: root._on([1]) }
                PolicyButtonRow { objectName: "policyButtons"; visible: root._on([1]) }
                Item { objectName: "gap24"; width: 1; height: 32 }
            }
        }
    }

    Timer {
        id: copyDoneTimer
        interval: 2000
        repeat: false
    }

    TextEdit {
        id: clipboardHelper
        visible: false
        Accessible.ignored: true
    }
}

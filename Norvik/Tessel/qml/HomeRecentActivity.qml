import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A home card of the organisation's five latest audit entries: what
// happened, who and which device, and how long ago; a link to the full log.
Rectangle {
    id: root

    readonly property var _model: typeof auditLogModel !== "undefined" ? auditLogModel : null
    readonly property var _app: typeof tesselApp !== "undefined" ? tesselApp : null
    readonly property var _nav: typeof navController !== "undefined" ? navController : null
    readonly property int _count: _model ? _model.count : 0

    implicitHeight: 220
    radius: 12
    color: NRThemeManager.surface
    border.width: 1
    border.color: NRThemeManager.border

    function _actionConfig(action) {
        const code = action ? String(action) : ""
        switch (code) {
        case "SESSION_CREATED": return { color: NRThemeManager.safetyInfo, label: qsTr("세션 시작"), glyph: "\u25B6" }
        case "SESSION_TERMINATED": return { color: NRThemeManager.safetyStop, label: qsTr("세션 종료"), glyph: "\u25A0" }
        case "DEVICE_REGISTERED": return { color: NRThemeManager.safetyRun, label: qsTr("장치 등록"), glyph: "+" }
        case "LOGIN_SUCCESS": return { color: NRThemeManager.safetyRun, label: qsTr("로그인 성공"), glyph: "\u2192" }
        case "LOGIN_FAILED": return { color: NRThemeManager.safetyWarning, label: qsTr("로그인 실패"), glyph: "!" }
        }
        return { color: NRThemeManager.textMuted, label: code !== "" ? code : "\u2014", glyph: "\u2022" }
    }

    function _formatRelative(iso) {
        if (!iso)
            return ""
        const when = new Date(iso)
        if (isNaN(when.getTime()))
            return String(iso)
        const minutes = Math.floor((Date.now() - when.getTime()) / 60000)
        if (minutes < 1)
            return qsTr("방금 전")
        if (minutes < 60)
            return qsTr("%1분 전").arg(minutes)
        const hours = Math.floor(minutes / 60)
        if (hours < 24)
            return qsTr("%1시간 전").arg(hours)
        return qsTr("%1일 전").arg(Math.floor(hours / 24))
    }

    function _detail(actor, host) {
        const parts = []
        if (actor)
            parts.push(actor)
        if (host)
            parts.push(host)
        return parts.length > 0 ? parts.join(" · ") : "\u2014"
    }

    function _fetch() {
        if (_model)
            _model.fetch()
    }

    Component.onCompleted: _fetch()

    Connections {
        target: root._app
        ignoreUnknownSignals: true
        function onLoginSuccess() { root._fetch() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 12
            Layout.bottomMargin: 8
            spacing: 6
            Text {
                text: qsTr("최근 활동")
                color: NRThemeManager.textPrimary
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 13
                font.bold: true
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "activityLink"
                text: qsTr("전체보기 →")
                color: linkMouse.containsMouse ? NRThemeManager.textPrimary : NRThemeManager.textMuted
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 12
                Accessible.role: Accessible.Link
                Accessible.name: text
                Accessible.onPressAction: if (root._nav) root._nav.navigateTo(7)
                MouseArea {
                    id: linkMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: if (root._nav) root._nav.navigateTo(7)
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: NRThemeManager.border
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: list
                objectName: "activityList"
                anchors.fill: parent
                clip: true
                interactive: false
                visible: root._count > 0
                model: root._model

                delegate: Item {
                    id: row
                    objectName: "activityRow"
                    required property int index
                    required property string action
                    required property string actorName
                    required property string deviceHostname
                    required property string createdAt
                    readonly property var config: root._actionConfig(action)
                    readonly property bool shown: index < 5
                    width: ListView.view ? ListView.view.width : 0
                    height: shown ? 44 : 0
                    visible: shown

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 14
                        anchors.rightMargin: 14
                        spacing: 10
                        Rectangle {
                            Layout.preferredWidth: 24
                            Layout.preferredHeight: 24
                            radius: 12
                            color: Qt.rgba(row.config.color.r, row.config.color.g, row.config.color.b, 0.12)
                            Text {
                                anchors.centerIn: parent
                                text: row.config.glyph
                                color: row.config.color
                                font.pixelSize: 12
                                font.bold: true
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 1
                            Text {
                                objectName: "activityLabel"
                                Layout.fillWidth: true
                                text: row.config.label
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: NRThemeManager.textPrimary
                                font.family: NRThemeManager.fontFamily
                                font.pixelSize: 12
                                font.weight: Font.Medium
                            }
                            Text {
                                objectName: "activityDetail"
                                Layout.fillWidth: true
                                text: root._detail(row.actorName, row.deviceHostname)
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: NRThemeManager.textMuted
                                font.family: NRThemeManager.fontFamily
                                font.pixelSize: 12
                            }
                        }
                        Text {
                            objectName: "activityTime"
                            text: root._formatRelative(row.createdAt)
                            textFormat: Text.PlainText
                            color: NRThemeManager.textMuted
                            font.family: NRThemeManager.fontFamily
                            font.pixelSize: 12
                            HoverHandler { id: timeHover }
                            ToolTip.visible: timeHover.hovered && !!row.Window.window && row.createdAt !== ""
                            ToolTip.delay: 400
                            ToolTip.text: row.createdAt
                        }
                    }

                    Rectangle {
                        objectName: "activitySeparator"
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        height: 1
                        color: NRThemeManager.border
                        opacity: 0.4
                        visible: row.shown && row.index < Math.min(5, root._count) - 1
                    }
                }
            }

            Column {
                objectName: "activityEmpty"
                anchors.centerIn: parent
                spacing: 6
                visible: root._count === 0
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "\u25CB"
                    color: NRThemeManager.textMuted
                    opacity: 0.5
                    font.pixelSize: 24
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("최근 활동이 없습니다")
                    color: NRThemeManager.textMuted
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 12
                }
            }
        }
    }
}

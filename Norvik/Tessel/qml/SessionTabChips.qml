import QtQuick

// One chip per outgoing session, named by its device: a click brings the
// session forward, its close mark ends it.
Row {
    id: root

    readonly property var _app: typeof tesselApp !== "undefined" ? tesselApp : null

    spacing: 4
    visible: !!_app && _app.hasActiveSessions

    Repeater {
        // The notifying property, so chips follow sessions opened and closed later.
        model: root._app ? root._app.sessionTabList : []

        Rectangle {
            id: chip
            objectName: "sessionChip"
            required property var modelData
            required property int index
            readonly property bool active: !!root._app && root._app.activeTabIndex === index
            readonly property color _red: NRThemeManager.norvikRed

            width: Math.min(6 + 4 + nameText.implicitWidth + 4 + closeMark.implicitWidth + 16, 160)
            height: 28
            radius: 14
            color: active ? Qt.rgba(_red.r, _red.g, _red.b, 0.15) : NRThemeManager.surface
            border.width: 1
            border.color: active ? NRThemeManager.norvikRed : NRThemeManager.border

            MouseArea {
                objectName: "sessionChipArea"
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                Accessible.role: Accessible.Button
                Accessible.name: nameText.text
                Accessible.onPressAction: _open()
                onClicked: _open()
                function _open() {
                    if (!root._app)
                        return
                    root._app.switchTab(chip.index)
                    root._app.openSessionWindow(chip.index)
                }
            }

            Row {
                id: content
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                width: chip.width - 16
                spacing: 4

                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 6
                    height: 6
                    radius: 3
                    color: NRThemeManager.safetyRun
                }
                Text {
                    id: nameText
                    objectName: "sessionChipName"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(0, Math.min(implicitWidth, content.width - 6 - closeMark.implicitWidth - 8))
                    text: chip.modelData && chip.modelData.deviceName ? chip.modelData.deviceName : qsTr("Session")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: NRThemeManager.textPrimary
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 12
                }
                Text {
                    id: closeMark
                    objectName: "sessionChipClose"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "\u00D7"
                    color: NRThemeManager.textMuted
                    font.pixelSize: 12

                    MouseArea {
                        anchors.fill: parent
                        anchors.margins: -4
                        cursorShape: Qt.PointingHandCursor
                        Accessible.role: Accessible.Button
                        Accessible.name: qsTr("End session with %1").arg(nameText.text)
                        Accessible.onPressAction: _close()
                        onClicked: _close()
                        function _close() {
                            if (root._app)
                                root._app.closeSession(chip.index)
                        }
                    }
                }
            }
        }
    }
}

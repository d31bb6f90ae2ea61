import QtQuick
import QtQuick.Layouts
import "NRTime.js" as NRTime

// The recorded sessions the server keeps, one page at a time, each with a
// "Play" button that opens the one playback window. A sub-screen of the
// sessions page, which shows it and hides it again on backRequested().
Item {
    id: root

    signal backRequested()

    readonly property var _model: typeof recordingListModel !== "undefined" ? recordingListModel : null
    property alias playbackWindow: playback

    function formatDuration(seconds) {
        const total = Math.floor(Number(seconds))
        if (!(total > 0))
            return "-"
        const h = Math.floor(total / 3600)
        const m = Math.floor((total % 3600) / 60)
        const s = total % 60
        if (h > 0)
            return h + "h " + m + "m " + s + "s"
        if (m > 0)
            return m + "m " + s + "s"
        return s + "s"
    }

    function formatTime(isoString) {
        return NRTime.operationalTime(isoString)
    }

    function _alpha(c, a) {
        return Qt.rgba(c.r, c.g, c.b, a)
    }

    // Either the name, else the start of the id, else a dash.
    function _nameOrId(name, id) {
        if (name !== undefined && name !== null && name !== "")
            return name
        if (id !== undefined && id !== null && id !== "")
            return String(id).substring(0, 8)
        return "-"
    }

    function play(sessionId, deviceHostname, deviceId) {
        playback.sessionId = sessionId
        playback.deviceLabel = deviceHostname !== "" ? deviceHostname : deviceId
        playback.downloadUrl = _model ? _model.downloadUrl(sessionId) : ""
        playback.show()
        playback.raise()
        playback.requestActivate()
    }

    component OutlineButton: Rectangle {
        id: ob
        property string label: ""
        property int labelSize: 12
        signal activated()

        radius: 6
        color: obMouse.containsMouse ? NRThemeManager.surfaceHover : "transparent"
        border.width: 1
        border.color: NRThemeManager.border
        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.onPressAction: activated()

        Text {
            anchors.centerIn: parent
            text: ob.label
            color: NRThemeManager.textPrimary
            font.family: NRThemeManager.fontFamily
            font.pixelSize: ob.labelSize
            textFormat: Text.PlainText
            Accessible.ignored: true
        }
        MouseArea {
            id: obMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: ob.activated()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            OutlineButton {
                objectName: "recordingsBackButton"
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                radius: 8
                label: "\u2190"
                labelSize: 16
                Accessible.name: qsTr("Back")
                onActivated: root.backRequested()
            }
            Text {
                text: qsTr("Session Recordings")
                color: NRThemeManager.textPrimary
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 22
                font.bold: true
                textFormat: Text.PlainText
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Item { Layout.fillWidth: true }
            OutlineButton {
                objectName: "recordingsRefreshButton"
                Layout.preferredWidth: 80
                Layout.preferredHeight: 32
                label: qsTr("Refresh")
                onActivated: if (root._model) root._model.refresh()
            }
        }

        Item { Layout.preferredHeight: 8 }
        Text {
            Layout.fillWidth: true
            text: qsTr("Recorded sessions. Click a row to download and replay.")
            color: NRThemeManager.textMuted
            font.family: NRThemeManager.fontFamily
            font.pixelSize: 12
            elide: Text.ElideRight
            textFormat: Text.PlainText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item { Layout.preferredHeight: 16 }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: NRThemeManager.border
        }
        Item { Layout.preferredHeight: 12 }

        Rectangle {
            id: errorBanner
            objectName: "recordingsErrorBanner"
            readonly property string message: root._model ? root._model.errorMessage : ""
            Layout.fillWidth: true
            Layout.preferredHeight: message !== "" ? 36 : 0
            visible: message !== ""
            radius: 6
            color: root._alpha(NRThemeManager.safetyStop, 0.1)
            border.width: 1
            border.color: root._alpha(NRThemeManager.safetyStop, 0.3)
            Accessible.role: Accessible.AlertMessage
            Accessible.name: message

            Text {
                objectName: "recordingsErrorText"
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                verticalAlignment: Text.AlignVCenter
                text: errorBanner.message
                color: NRThemeManager.safetyStop
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 12
                elide: Text.ElideRight
                textFormat: Text.PlainText
                Accessible.ignored: true
            }
        }
        Item {
            Layout.preferredHeight: 12
            visible: errorBanner.visible
        }

        Item {
            id: contentArea
            objectName: "recordingsContent"
            Layout.fillWidth: true
            Layout.fillHeight: true

            readonly property bool _loading: root._model ? root._model.loading : false
            readonly property int _count: root._model ? root._model.count : 0

            ListSkeleton {
                objectName: "recordingsSkeleton"
                width: parent.width
                visible: contentArea._loading && contentArea._count === 0
            }

            // A failed fetch is told by the banner alone: "no recordings"
            // beside it would read as an answer the server never gave.
            Column {
                objectName: "recordingsEmptyState"
                anchors.centerIn: parent
                spacing: 12
                visible: !contentArea._loading && contentArea._count === 0 && errorBanner.message === ""

                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "\u25B6"
                    color: NRThemeManager.textMuted
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 48
                    textFormat: Text.PlainText
                    Accessible.ignored: true
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("No recordings yet")
                    color: NRThemeManager.textMuted
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 14
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("Enable recording when starting a session to capture it here.")
                    color: NRThemeManager.textMuted
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 12
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            ListView {
                objectName: "recordingRows"
                anchors.fill: parent
                spacing: 4
                clip: true
                visible: !contentArea._loading && contentArea._count > 0
                model: root._model
                boundsBehavior: Flickable.StopAtBounds
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Session Recordings")
                delegate: RecordingRow {}
            }
        }

        Item {
            Layout.preferredHeight: 12
            visible: pager.visible
        }
        ListPager {
            id: pager
            objectName: "recordingsPager"
            Layout.fillWidth: true
            page: root._model ? root._model.page : 1
            totalPages: root._model ? root._model.totalPages : 1
            onPreviousRequested: if (root._model) root._model.prevPage()
            onNextRequested: if (root._model) root._model.nextPage()
        }
    }

    component RecordingRow: Rectangle {
        id: row

        required property string sessionId
        required property string deviceHostname
        required property string deviceId
        required property string technicianName
        required property string technicianId
        required property string startedAt
        required property string endedAt
        required property int durationSeconds

        objectName: "recordingRow_" + sessionId
        width: ListView.view ? ListView.view.width : 0
        height: 56
        radius: 8
        color: rowHover.hovered ? NRThemeManager.surfaceHover : NRThemeManager.surface
        border.width: 1
        border.color: NRThemeManager.border
        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
        Accessible.role: Accessible.ListItem
        Accessible.name: root._nameOrId(deviceHostname, deviceId)

        HoverHandler { id: rowHover }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 16

            Text {
                objectName: "deviceText"
                Layout.fillWidth: true
                Layout.minimumWidth: 100
                text: root._nameOrId(row.deviceHostname, row.deviceId)
                color: NRThemeManager.textPrimary
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 14
                font.weight: Font.Medium
                elide: Text.ElideRight
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "technicianText"
                Layout.preferredWidth: 130
                text: root._nameOrId(row.technicianName, row.technicianId)
                color: NRThemeManager.textSecondary
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 13
                elide: Text.ElideRight
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "startedText"
                Layout.preferredWidth: 200
                text: root.formatTime(row.startedAt)
                color: NRThemeManager.textSecondary
                font.family: NRThemeManager.monoFontFamily
                font.pixelSize: 12
                elide: Text.ElideRight
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "endedText"
                Layout.preferredWidth: 200
                text: root.formatTime(row.endedAt)
                color: NRThemeManager.textSecondary
                font.family: NRThemeManager.monoFontFamily
                font.pixelSize: 12
                elide: Text.ElideRight
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "durationText"
                Layout.preferredWidth: 80
                text: root.formatDuration(row.durationSeconds)
                color: NRThemeManager.textSecondary
                font.family: NRThemeManager.monoFontFamily
                font.pixelSize: 12
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Rectangle {
                id: playButton
                objectName: "playButton"
                Layout.preferredWidth: 70
                Layout.preferredHeight: 28
                radius: 6
                color: playMouse.containsMouse ? Qt.darker(NRThemeManager.norvikRed, 1.1) : NRThemeManager.norvikRed
                Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Play the recording of %1, started %2")
                                 .arg(row.deviceHostname).arg(root.formatTime(row.startedAt))
                Accessible.onPressAction: root.play(row.sessionId, row.deviceHostname, row.deviceId)

                Text {
                    anchors.centerIn: parent
                    text: qsTr("Play")
                    color: "#FFFFFF"
                    font.family: NRThemeManager.fontFamily
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    textFormat: Text.PlainText
                    Accessible.ignored: true
                }
                MouseArea {
                    id: playMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.play(row.sessionId, row.deviceHostname, row.deviceId)
                }
            }
        }
    }

    RecordingPlaybackWindow {
        id: playback
        objectName: "playbackWindow"
    }

    Component.onCompleted: {
        if (_model)
            _model.fetch()
    }
}

import QtQuick

// The main window's stack of notices in its top-right corner, newest on top.
// Errors and cards with an action link stay until dismissed; the others close
// after 3 seconds. Only a card's close button and link take the mouse: every
// other click reaches the page underneath.
Item {
    id: root

    property int topInset: 16
    property int bottomInset: 16
    readonly property int maxStayingCards: 5
    property int _lastNotifId: 0
    readonly property alias count: notices.count
    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null

    function _staysUntilDismissed(type, actionUrl) {
        return (actionUrl !== undefined && actionUrl !== null && actionUrl !== "") || type === "error"
    }

    // The row of the identical card that is still showing, or -1.
    function _showingIndex(title, message, type, actionUrl) {
        for (let i = 0; i < notices.count; ++i) {
            const row = notices.get(i)
            if (row.notifClosing)
                continue
            if (row.notifTitle === title && row.notifMessage === message && row.notifType === type
                    && row.notifActionUrl === actionUrl)
                return i
        }
        return -1
    }

    function _dropOldestStaying() {
        let staying = 0
        for (let i = 0; i < notices.count; ++i) {
            const row = notices.get(i)
            if (row.notifClosing || !_staysUntilDismissed(row.notifType, row.notifActionUrl))
                continue
            ++staying
            if (staying > maxStayingCards)
                notices.setProperty(i, "notifClosing", true)
        }
    }

    function _text(value) {
        return value === undefined || value === null ? "" : String(value)
    }

    function show(title, message, type, actionLabel, actionUrl) {
        const kind = !type ? "info" : String(type)
        const url = _text(actionUrl)
        const heading = _text(title)
        const body = _text(message)
        if (_staysUntilDismissed(kind, url)) {
            const same = _showingIndex(heading, body, kind, url)
            if (same >= 0) {
                if (same !== 0)
                    notices.move(same, 0, 1)
                return
            }
        }
        _lastNotifId += 1
        notices.insert(0, {
            notifTitle: heading,
            notifMessage: body,
            notifType: kind,
            notifActionLabel: _text(actionLabel),
            notifActionUrl: url,
            notifId: _lastNotifId,
            notifClosing: false
        })
        _dropOldestStaying()
    }

    function _removeById(notifId) {
        for (let i = 0; i < notices.count; ++i) {
            if (notices.get(i).notifId === notifId) {
                notices.remove(i)
                return
            }
        }
    }

    function _tone(type, fallback) {
        if (!_theme)
            return "transparent"
        return type === "success" ? _theme.safetyRun
             : type === "error" ? _theme.safetyStop
             : type === "warning" ? _theme.safetyWarning
             : fallback
    }

    anchors.fill: parent
    z: 9998

    ListModel {
        id: notices
    }

    Item {
        id: viewport
        objectName: "notificationViewport"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: root.topInset
        anchors.rightMargin: 16
        width: 340
        height: Math.max(0, Math.min(stack.height, root.height - root.topInset - root.bottomInset))
        clip: true

        Column {
            id: stack
            anchors.top: parent.top
            anchors.right: parent.right
            width: 340
            spacing: 8

            Repeater {
                id: cards
                model: notices

                delegate: Rectangle {
                    id: card

                    required property int index
                    required property string notifTitle
                    required property string notifMessage
                    required property string notifType
                    required property string notifActionLabel
                    required property string notifActionUrl
                    required property int notifId
                    required property bool notifClosing
                    property real offset: 40

                    function dismiss() {
                        if (!notifClosing)
                            notices.setProperty(index, "notifClosing", true)
                    }
                    // Closes whether or not the desktop could open the address.
                    function openAction() {
                        Qt.openUrlExternally(notifActionUrl)
                        dismiss()
                    }

                    objectName: "notificationCard"
                    width: 340
                    height: Math.max(icon.implicitHeight, texts.implicitHeight, 20) + 24
                    radius: 10
                    clip: true
                    opacity: 0
                    color: root._theme ? root._theme.surface : "transparent"
                    border.width: 1
                    border.color: root._tone(notifType, root._theme ? root._theme.border : "transparent")
                    transform: Translate { x: card.offset }

                    onNotifClosingChanged: if (notifClosing) { enter.stop(); leave.start() }

                    ParallelAnimation {
                        id: enter
                        NumberAnimation { target: card; property: "opacity"; to: 1; duration: 200; easing.type: Easing.OutCubic }
                        NumberAnimation { target: card; property: "offset"; to: 0; duration: 200; easing.type: Easing.OutCubic }
                    }
                    // Removed by id once faded: rows shift while the fade runs.
                    ParallelAnimation {
                        id: leave
                        NumberAnimation { target: card; property: "opacity"; to: 0; duration: 150; easing.type: Easing.InCubic }
                        NumberAnimation { target: card; property: "offset"; to: 40; duration: 150; easing.type: Easing.InCubic }
                        onFinished: root._removeById(card.notifId)
                    }
                    Timer {
                        interval: 3000
                        running: !root._staysUntilDismissed(card.notifType, card.notifActionUrl)
                        onTriggered: card.dismiss()
                    }
                    Component.onCompleted: enter.start()

                    Rectangle {
                        anchors.left: parent.left
                        anchors.top: parent.top
                        anchors.bottom: parent.bottom
                        width: 4
                        radius: 2
                        color: root._tone(card.notifType, root._theme ? root._theme.safetyInfo : "transparent")
                    }

                    Row {
                        id: content
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.top: parent.top
                        anchors.leftMargin: 16
                        anchors.rightMargin: 12
                        anchors.topMargin: 12
                        spacing: 10

                        // A fixed box, so that every card's text starts at one edge.
                        Text {
                            id: icon
                            width: 16
                            horizontalAlignment: Text.AlignHCenter
                            text: card.notifType === "success" ? "\u2713"
                                : card.notifType === "error" ? "\u2717"
                                : card.notifType === "warning" ? "\u26A0" : "\u2139"
                            textFormat: Text.PlainText
                            font.pixelSize: 16
                            color: root._tone(card.notifType, root._theme ? root._theme.safetyInfo : "transparent")
                        }
                        Column {
                            id: texts
                            width: content.width - icon.width - closeButton.width - 2 * content.spacing
                            spacing: 2

                            // Titles and messages carry server and peer texts: never markup.
                            Text {
                                objectName: "notificationTitle"
                                width: parent.width
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                                text: card.notifTitle
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.family: root._theme ? root._theme.fontFamily : ""
                                font.pixelSize: 13
                                font.bold: true
                                color: root._theme ? root._theme.textPrimary : "transparent"
                            }
                            Text {
                                objectName: "notificationMessage"
                                width: parent.width
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                                text: card.notifMessage
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                maximumLineCount: 3
                                elide: Text.ElideRight
                                font.family: root._theme ? root._theme.fontFamily : ""
                                font.pixelSize: 12
                                color: root._theme ? root._theme.textSecondary : "transparent"
                            }
                            Item {
                                width: parent.width
                                height: link.implicitHeight + 4
                                visible: card.notifActionUrl !== ""

                                Text {
                                    id: link
                                    objectName: "notificationLink"
                                    anchors.bottom: parent.bottom
                                    text: card.notifActionLabel + "  \u2197"
                                    textFormat: Text.PlainText
                                    font.family: root._theme ? root._theme.fontFamily : ""
                                    font.pixelSize: 12
                                    font.underline: true
                                    color: !root._theme ? "transparent"
                                         : linkArea.containsMouse ? root._theme.norvikRed : root._theme.textPrimary

                                    MouseArea {
                                        id: linkArea
                                        anchors.fill: parent
                                        anchors.margins: -8
                                        hoverEnabled: true
                                        cursorShape: Qt.PointingHandCursor
                                        Accessible.role: Accessible.Link
                                        Accessible.name: card.notifActionLabel
                                        Accessible.onPressAction: card.openAction()
                                        onClicked: card.openAction()
                                    }
                                }
                            }
                        }
                        Rectangle {
                            id: closeButton
                            objectName: "notificationClose"
                            width: 20
                            height: 20
                            radius: 10
                            color: closeArea.containsMouse && root._theme ? root._theme.surfaceHover : "transparent"

                            Text {
                                anchors.centerIn: parent
                                text: "\u2715"
                                textFormat: Text.PlainText
                                font.pixelSize: 12
                                color: root._theme ? root._theme.textMuted : "transparent"
                            }
                            MouseArea {
                                id: closeArea
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                Accessible.role: Accessible.Button
                                Accessible.name: qsTr("Close notification")
                                Accessible.onPressAction: card.dismiss()
                                onClicked: card.dismiss()
                            }
                        }
                    }
                }
            }
        }
    }

    // Developer switch: four sample notices, again every 2500 ms, to check the
    // stack against the window's bars.
    readonly property bool _debugToasts: Qt.application.arguments.indexOf("--debug-toasts") >= 0
    function _showSamples() {
        show(qsTr("Info"), qsTr("This is an info toast"), "info")
        show(qsTr("Success"), qsTr("Operation completed successfully"), "success")
        show(qsTr("Warning"), qsTr("Check your network settings"), "warning")
        show(qsTr("Error"), qsTr("Connection failed \u2014 please retry"), "error")
    }
    Timer {
        interval: 2500
        repeat: true
        running: root._debugToasts
        onTriggered: root._showSamples()
    }
    Component.onCompleted: if (_debugToasts) _showSamples()
}

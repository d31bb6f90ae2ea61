import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The session toolbar's USB button and its list: the devices the remote PC
// of the toolbar's session can share over USB/IP, shared or released there
// with one click. Only what the PC reported shows; nothing is attached here.
// The PC is addressed by the toolbar's tab number, never through the active
// tab.
Rectangle {
    id: usbBtn

    // The session toolbar this button sits in.
    property var toolbar: null
    property var usbList: []
    property string lastStatus: ""
    // Whether the status line tells of a failure.
    property bool lastStatusFailed: false
    // A list answer for this toolbar's tab has arrived: from then on an
    // empty list means the PC has no devices, not that it is still asked.
    property bool listAnswered: false

    readonly property var _app: typeof tesselApp !== "undefined" && tesselApp ? tesselApp : null
    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null
    readonly property alias usbPopup: usbPopup
    readonly property alias usbListRefresh: usbListRefresh

    // Read at every call, timer expiry and signal: the tab moves when an
    // earlier session closes.
    function _tabIndex() {
        return toolbar ? toolbar.sessionTabIndex : -1
    }
    // The read of pageBg ties the caller's binding to the theme.
    function _tone(name) {
        return _theme && _theme.pageBg ? _theme.color(name) : "transparent"
    }
    function _pillTone(name) {
        return toolbar && toolbar._pillTone ? toolbar._pillTone(name) : _tone(name)
    }
    function toggle() {
        if (usbPopup.visible) {
            usbPopup.close()
            return
        }
        usbPopup.open()
        if (!_app)
            return
        usbList = _app.remoteUsbDevices(_tabIndex())
        lastStatus = ""
        _app.requestRemoteUsbDevices(_tabIndex())
    }
    function toggleDevice(device) {
        if (!_app)
            return
        if (device.isShared)
            _app.releaseRemoteUsbDevice(_tabIndex(), device.busId)
        else
            _app.shareRemoteUsbDevice(_tabIndex(), device.busId)
    }
    // 1 shared, 0 released; every other status is a failure, told by its
    // message or, without one, as a failed request.
    function statusText(busId, status, message) {
        if (message !== "")
            return message
        if (status === 1)
            return qsTr("%1 공유됨").arg(busId)
        if (status === 0)
            return qsTr("%1 해제됨").arg(busId)
        return busId !== "" ? qsTr("%1 요청 실패").arg(busId) : qsTr("USB 요청 실패")
    }
    function secondLine(device) {
        return device.busId + "  ·  " + device.vendorId + ":" + device.productId
    }

    Layout.alignment: Qt.AlignVCenter
    implicitWidth: contentRow.implicitWidth + 16
    implicitHeight: 28
    radius: 6
    color: buttonArea.containsMouse ? Qt.rgba(1, 1, 1, 0.10) : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("원격 USB 장치")
    Accessible.onPressAction: toggle()

    // The PC answers one list request a second; asking again right after a
    // confirmation could fall inside that second and go unanswered.
    Timer {
        id: usbListRefresh
        interval: 1100
        repeat: false
        onTriggered: {
            if (usbBtn._app)
                usbBtn._app.requestRemoteUsbDevices(usbBtn._tabIndex())
        }
    }

    Connections {
        target: usbBtn._app
        ignoreUnknownSignals: true
        function onRemoteUsbDevicesReceived(tabIndex) {
            if (tabIndex !== usbBtn._tabIndex())
                return
            usbBtn.listAnswered = true
            usbBtn.usbList = usbBtn._app.remoteUsbDevices(tabIndex)
        }
        function onRemoteUsbStatus(tabIndex, busId, status, message) {
            if (tabIndex !== usbBtn._tabIndex())
                return
            usbBtn.lastStatusFailed = status !== 0 && status !== 1
            usbBtn.lastStatus = usbBtn.statusText(busId, status, message)
            // Only a device shared or released changes the list; asking
            // again on a refusal would loop for the rest of the session.
            if (busId !== "" && !usbBtn.lastStatusFailed)
                usbListRefresh.restart()
        }
    }

    Row {
        id: contentRow
        anchors.centerIn: parent
        spacing: 4
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "USB"
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: Font.DemiBold
            font.family: usbBtn._theme ? usbBtn._theme.fontFamily : ""
            color: usbBtn._pillTone("textPrimary")
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: usbPopup.visible ? "▲" : "▼"
            font.pixelSize: 12
            color: usbBtn._pillTone("textSecondary")
        }
    }
    MouseArea {
        id: buttonArea
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: usbBtn.toggle()
    }
    ToolTip.visible: buttonArea.containsMouse && !usbPopup.visible
    ToolTip.delay: 500
    ToolTip.text: qsTr("원격 USB 장치")

    Popup {
        id: usbPopup
        objectName: "usbPopup"
        // A press on the button belongs to the button: its click closes an
        // open list, instead of the press closing it and the click opening
        // it again with a new request.
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        // Under the button, moved left only as far as the window's edge asks.
        margins: 0
        y: usbBtn.height + 4
        width: 300
        padding: 6
        background: Rectangle {
            color: usbBtn._tone("surface")
            radius: 8
            border.width: 1
            border.color: usbBtn._tone("border")
        }

        contentItem: Column {
            spacing: 2

            Text {
                leftPadding: 4
                bottomPadding: 2
                text: qsTr("원격 USB 장치")
                textFormat: Text.PlainText
                // Read out as the list's own lines.
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                font.pixelSize: 12
                font.family: usbBtn._theme ? usbBtn._theme.fontFamily : ""
                color: usbBtn._tone("textSecondary")
            }
            Text {
                objectName: "usbEmptyLine"
                visible: usbBtn.usbList.length === 0
                leftPadding: 4
                topPadding: 4
                bottomPadding: 4
                text: usbBtn.listAnswered ? qsTr("원격 PC에 USB 장치가 없습니다") : qsTr("USB 장치를 불러오는 중…")
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                font.pixelSize: 12
                font.family: usbBtn._theme ? usbBtn._theme.fontFamily : ""
                color: usbBtn._tone("textSecondary")
            }
            Repeater {
                model: usbBtn.usbList
                delegate: Rectangle {
                    id: usbRow
                    required property var modelData
                    required property int index
                    objectName: "usbRow_" + index
                    width: 288
                    height: 38
                    radius: 4
                    color: rowArea.containsMouse ? usbBtn._tone("surfaceHover") : "transparent"
                    Accessible.role: Accessible.MenuItem
                    Accessible.name: modelData.label ? modelData.label : ""
                    Accessible.description: actionLabel.text
                    Accessible.onPressAction: usbBtn.toggleDevice(modelData)

                    Column {
                        anchors.left: parent.left
                        anchors.leftMargin: 8
                        anchors.right: actionLabel.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 1
                        Text {
                            objectName: "usbLabel"
                            width: parent.width
                            text: usbRow.modelData.label ? usbRow.modelData.label : ""
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 12
                            font.family: usbBtn._theme ? usbBtn._theme.fontFamily : ""
                            color: usbBtn._tone("textPrimary")
                        }
                        Text {
                            objectName: "usbIds"
                            width: parent.width
                            text: usbBtn.secondLine(usbRow.modelData)
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 12
                            font.family: usbBtn._theme ? usbBtn._theme.fontFamily : ""
                            color: usbBtn._tone("textSecondary")
                        }
                    }
                    Text {
                        id: actionLabel
                        objectName: "usbAction"
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: usbRow.modelData.isShared ? qsTr("해제") : qsTr("공유")
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        font.family: usbBtn._theme ? usbBtn._theme.fontFamily : ""
                        color: usbBtn._tone(usbRow.modelData.isShared ? "textSecondary" : "norvikRed")
                    }
                    MouseArea {
                        id: rowArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: usbBtn.toggleDevice(usbRow.modelData)
                    }
                }
            }
            Text {
                objectName: "usbStatusLine"
                visible: usbBtn.lastStatus !== ""
                width: 288
                leftPadding: 4
                topPadding: 4
                text: usbBtn.lastStatus
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                wrapMode: Text.WordWrap
                font.pixelSize: 12
                font.family: usbBtn._theme ? usbBtn._theme.fontFamily : ""
                color: usbBtn._tone(usbBtn.lastStatusFailed ? "safetyStop" : "safetyRun")
            }
        }
    }
}

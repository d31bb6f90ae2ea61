import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The session toolbar's printer button and its list: the printers the remote
// PC of the toolbar's session reported, each sending a test page with one
// click. The PC is addressed by the toolbar's tab number, never through the
// application's active tab, so nothing here asks for the session to come in
// front.
Rectangle {
    id: printerBtn

    // The session toolbar this button sits in.
    property var toolbar: null
    property var printerList: []
    property string lastStatus: ""
    // The status number of the text on the status line: 0 a page handed
    // over, anything else a failure.
    property int lastStatusCode: 0
    // A list answer for this toolbar's tab has arrived: from then on an
    // empty list means the PC has no printers, not that it is still asked.
    property bool listAnswered: false

    readonly property var _app: typeof tesselApp !== "undefined" && tesselApp ? tesselApp : null
    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null
    readonly property int _tabIndex: toolbar ? toolbar.sessionTabIndex : -1
    readonly property alias printerPopup: printerPopup

    // The read of pageBg ties the caller's binding to the theme.
    function _tone(name) {
        return _theme && _theme.pageBg ? _theme.color(name) : "transparent"
    }
    // The pill stays near-black in both modes.
    function _pillTone(name) {
        return toolbar && toolbar._pillTone ? toolbar._pillTone(name) : _tone(name)
    }
    function _refresh() {
        printerList = _app.remotePrinters(_tabIndex)
        lastStatus = ""
        _app.requestRemotePrinters(_tabIndex)
    }
    function toggle() {
        if (printerPopup.visible) {
            printerPopup.close()
            return
        }
        printerPopup.open()
        if (_app)
            _refresh()
    }
    // Asked for by the application: the pill opens too, and an open list
    // stays open.
    function openFromApp() {
        if (toolbar)
            toolbar.toolbarVisible = true
        if (!printerPopup.visible)
            printerPopup.open()
        if (_app)
            _refresh()
    }
    function printTestPage(name) {
        if (_app)
            _app.printTestPageToRemote(_tabIndex, name)
    }
    function firstLine(printer) {
        return (printer.name ? printer.name : "") + (printer.isDefault ? "  ★" : "")
    }
    function secondLine(printer) {
        return (printer.driver ? printer.driver : "") + (printer.isNetwork ? qsTr("  (네트워크)") : "")
    }

    Layout.alignment: Qt.AlignVCenter
    implicitWidth: contentRow.implicitWidth + 16
    implicitHeight: 28
    radius: 6
    color: buttonArea.containsMouse ? Qt.rgba(1, 1, 1, 0.10) : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("원격 프린터")
    Accessible.onPressAction: toggle()

    Connections {
        target: printerBtn._app
        ignoreUnknownSignals: true
        function onRemotePrintersReceived(tabIndex) {
            if (tabIndex !== printerBtn._tabIndex)
                return
            printerBtn.listAnswered = true
            printerBtn.printerList = printerBtn._app.remotePrinters(tabIndex)
        }
        function onRemotePrintJobStatus(tabIndex, status, message) {
            if (tabIndex !== printerBtn._tabIndex)
                return
            printerBtn.lastStatusCode = status
            printerBtn.lastStatus = message
        }
        function onPrinterPanelRequested(tabIndex) {
            if (tabIndex === printerBtn._tabIndex)
                printerBtn.openFromApp()
        }
    }

    Row {
        id: contentRow
        anchors.centerIn: parent
        spacing: 4
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "🖨"
            font.pixelSize: 14
            color: printerBtn._pillTone("textPrimary")
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: printerPopup.visible ? "▲" : "▼"
            font.pixelSize: 12
            color: printerBtn._pillTone("textSecondary")
        }
    }
    MouseArea {
        id: buttonArea
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: printerBtn.toggle()
    }
    ToolTip.visible: buttonArea.containsMouse && !printerPopup.visible
    ToolTip.delay: 500
    ToolTip.text: qsTr("원격 프린터")

    Popup {
        id: printerPopup
        objectName: "printerPopup"
        // A press on the button belongs to the button: its click closes an
        // open list, instead of the press closing it and the click opening
        // it again with a new request.
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        // Under the button, moved left only as far as the window's edge asks.
        margins: 0
        y: printerBtn.height + 4
        width: 268
        padding: 6
        background: Rectangle {
            color: printerBtn._tone("surface")
            radius: 8
            border.width: 1
            border.color: printerBtn._tone("border")
        }

        contentItem: Column {
            spacing: 2

            Text {
                leftPadding: 4
                bottomPadding: 2
                text: qsTr("원격 프린터")
                textFormat: Text.PlainText
                // Read out as the list's own lines.
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                font.pixelSize: 12
                font.family: printerBtn._theme ? printerBtn._theme.fontFamily : ""
                color: printerBtn._tone("textSecondary")
            }
            Text {
                objectName: "printerEmptyLine"
                visible: printerBtn.printerList.length === 0
                leftPadding: 4
                topPadding: 4
                bottomPadding: 4
                text: printerBtn.listAnswered ? qsTr("원격 PC에 프린터가 없습니다") : qsTr("프린터를 불러오는 중…")
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                font.pixelSize: 12
                font.family: printerBtn._theme ? printerBtn._theme.fontFamily : ""
                color: printerBtn._tone("textSecondary")
            }
            Repeater {
                model: printerBtn.printerList
                delegate: Rectangle {
                    id: printerRow
                    required property var modelData
                    required property int index
                    objectName: "printerRow_" + index
                    width: 256
                    height: 40
                    radius: 4
                    color: rowArea.containsMouse ? printerBtn._tone("surfaceHover") : "transparent"
                    Accessible.role: Accessible.MenuItem
                    Accessible.name: modelData.name ? modelData.name : ""
                    Accessible.description: qsTr("인쇄")
                    Accessible.onPressAction: printerBtn.printTestPage(modelData.name)

                    Column {
                        anchors.left: parent.left
                        anchors.leftMargin: 8
                        anchors.right: printLabel.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 1
                        Text {
                            objectName: "printerName"
                            width: parent.width
                            text: printerBtn.firstLine(printerRow.modelData)
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 12
                            font.family: printerBtn._theme ? printerBtn._theme.fontFamily : ""
                            color: printerBtn._tone("textPrimary")
                        }
                        Text {
                            objectName: "printerDriver"
                            width: parent.width
                            text: printerBtn.secondLine(printerRow.modelData)
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 12
                            font.family: printerBtn._theme ? printerBtn._theme.fontFamily : ""
                            color: printerBtn._tone("textSecondary")
                        }
                    }
                    Text {
                        id: printLabel
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("인쇄")
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        font.family: printerBtn._theme ? printerBtn._theme.fontFamily : ""
                        color: printerBtn._tone("norvikRed")
                    }
                    MouseArea {
                        id: rowArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: printerBtn.printTestPage(printerRow.modelData.name)
                    }
                }
            }
            Text {
                objectName: "printerStatusLine"
                visible: printerBtn.lastStatus !== ""
                width: 256
                leftPadding: 4
                topPadding: 4
                text: printerBtn.lastStatus
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                wrapMode: Text.WordWrap
                font.pixelSize: 12
                font.family: printerBtn._theme ? printerBtn._theme.fontFamily : ""
                color: printerBtn._tone(printerBtn.lastStatusCode === 0 ? "safetyRun" : "safetyStop")
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The session toolbar's hand-over button and its list: pass control of the
// session to another technician, either granting it (the session stays here)
// or handing the whole session over. The server decides; its answer, a
// refusal included, stays on the status line.
Rectangle {
    id: controlBtn

    // The session toolbar this button sits in.
    property var toolbar: null
    property var candidates: []
    property string lastStatus: ""
    property bool mayTransfer: false

    readonly property var _app: typeof tesselApp !== "undefined" && tesselApp ? tesselApp : null
    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null
    readonly property alias controlPopup: controlPopup

    // canTransferControl has no change signal: its answer is held here and
    // read again when the button is made, when the toolbar's tab changes and
    // after every transfer result.
    function refreshMayTransfer() {
        mayTransfer = _app ? _app.canTransferControl() : false
    }
    // The read of pageBg ties the caller's binding to the theme.
    function _tone(name) {
        return _theme && _theme.pageBg ? _theme.color(name) : "transparent"
    }
    // The button itself sits on the toolbar's near-black pill: it takes the
    // pill's colours (its list keeps the theme's).
    function _pillTone(name) {
        return toolbar && toolbar._pillTone ? toolbar._pillTone(name) : _tone(name)
    }
    function _wantOwnSession() {
        if (toolbar)
            toolbar.ownSessionWanted()
    }
    function toggle() {
        if (controlPopup.visible) {
            controlPopup.close()
            return
        }
        controlPopup.open()
        if (!_app)
            return
        _wantOwnSession()
        candidates = _app.controlTechnicians()
        lastStatus = ""
        _app.requestControlTechnicians()
    }
    // The right-most 64 pixels of a row hand the session over; the rest grant.
    function transfer(userId, x, rowWidth) {
        if (!_app)
            return
        const action = x > rowWidth - 64 ? "handover" : "grant"
        lastStatus = qsTr("요청 중…")
        _wantOwnSession()
        _app.transferControl(action, userId)
    }

    visible: mayTransfer
    Layout.alignment: Qt.AlignVCenter
    implicitWidth: contentRow.implicitWidth + 16
    implicitHeight: 28
    radius: 6
    color: buttonArea.containsMouse ? Qt.rgba(1, 1, 1, 0.10) : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Transfer control")
    Accessible.onPressAction: toggle()

    Component.onCompleted: refreshMayTransfer()

    Connections {
        target: controlBtn.toolbar
        ignoreUnknownSignals: true
        function onSessionTabIndexChanged() { controlBtn.refreshMayTransfer() }
    }
    Connections {
        target: controlBtn._app
        ignoreUnknownSignals: true
        function onControlTechniciansChanged() { controlBtn.candidates = controlBtn._app.controlTechnicians() }
        // A result reaches every toolbar, whichever asked; the list never
        // closes on it, so a refusal stays readable.
        function onControlTransferResult(ok, action, message) {
            controlBtn.lastStatus = ok ? qsTr("완료되었습니다") : (message !== "" ? message : qsTr("실패했습니다"))
            if (ok)
                controlBtn.candidates = controlBtn._app.controlTechnicians()
            controlBtn.refreshMayTransfer()
        }
    }

    Row {
        id: contentRow
        anchors.centerIn: parent
        spacing: 4
        Text {
            anchors.verticalCenter: parent.verticalCenter
            objectName: "controlGlyph"
            text: "⇄"
            font.pixelSize: 14
            color: controlBtn._pillTone("textPrimary")
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: controlPopup.visible ? "▲" : "▼"
            font.pixelSize: 12
            color: controlBtn._pillTone("textSecondary")
        }
    }
    MouseArea {
        id: buttonArea
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: controlBtn.toggle()
    }

    Popup {
        id: controlPopup
        objectName: "controlPopup"
        // A press on the button belongs to the button: its click closes an
        // open list, instead of the press closing it and the click opening
        // it again with a new request.
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        // Under the button, moved left only as far as the window's edge asks:
        // with the pill at the right, its right-hand column would be cut.
        margins: 0
        y: controlBtn.height + 4
        width: 268
        padding: 6
        background: Rectangle {
            color: controlBtn._tone("surface")
            radius: 8
            border.width: 1
            border.color: controlBtn._tone("border")
        }

        contentItem: Column {
            spacing: 2

            Text {
                leftPadding: 4
                bottomPadding: 2
                text: qsTr("제어 권한")
                textFormat: Text.PlainText
                // Read out as the list's own lines.
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                font.pixelSize: 12
                font.family: controlBtn._theme ? controlBtn._theme.fontFamily : ""
                color: controlBtn._tone("textSecondary")
            }
            Text {
                objectName: "controlEmptyLine"
                visible: controlBtn.candidates.length === 0
                leftPadding: 4
                topPadding: 4
                bottomPadding: 4
                text: qsTr("이양할 수 있는 기술자가 없습니다")
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                font.pixelSize: 12
                font.family: controlBtn._theme ? controlBtn._theme.fontFamily : ""
                color: controlBtn._tone("textSecondary")
            }
            Repeater {
                model: controlBtn.candidates
                delegate: Rectangle {
                    id: candidateRow
                    required property var modelData
                    required property int index
                    readonly property string _name: modelData.name ? modelData.name : (modelData.email ? modelData.email : "")
                    objectName: "controlCandidate_" + index
                    width: 256
                    height: 40
                    radius: 4
                    color: rowArea.containsMouse ? controlBtn._tone("surfaceHover") : "transparent"
                    Accessible.role: Accessible.MenuItem
                    Accessible.name: _name
                    Accessible.onPressAction: controlBtn.transfer(modelData.id, 0, width)

                    Column {
                        anchors.left: parent.left
                        anchors.leftMargin: 8
                        anchors.right: grantLabel.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 1
                        Text {
                            width: parent.width
                            text: candidateRow._name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 12
                            font.family: controlBtn._theme ? controlBtn._theme.fontFamily : ""
                            color: controlBtn._tone("textPrimary")
                        }
                        Text {
                            width: parent.width
                            text: candidateRow.modelData.role ? candidateRow.modelData.role : ""
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 12
                            font.family: controlBtn._theme ? controlBtn._theme.fontFamily : ""
                            color: controlBtn._tone("textSecondary")
                        }
                    }
                    Text {
                        id: grantLabel
                        anchors.right: handoverLabel.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("이양")
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.family: controlBtn._theme ? controlBtn._theme.fontFamily : ""
                        color: controlBtn._tone("norvikRed")
                    }
                    Text {
                        id: handoverLabel
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("넘기기")
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.family: controlBtn._theme ? controlBtn._theme.fontFamily : ""
                        color: controlBtn._tone("textSecondary")
                    }
                    MouseArea {
                        id: rowArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: (mouse) => controlBtn.transfer(candidateRow.modelData.id, mouse.x, candidateRow.width)
                    }
                }
            }
            Text {
                objectName: "controlStatusLine"
                visible: controlBtn.lastStatus !== ""
                width: 256
                leftPadding: 4
                topPadding: 4
                text: controlBtn.lastStatus
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                wrapMode: Text.WordWrap
                font.pixelSize: 12
                font.family: controlBtn._theme ? controlBtn._theme.fontFamily : ""
                color: controlBtn._tone("textSecondary")
            }
        }
    }
}

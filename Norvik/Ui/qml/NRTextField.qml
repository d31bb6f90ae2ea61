import QtQuick
import QtQuick.Controls

// A single-line labelled input: caption, rounded box and error line. The hint
// is drawn by the control itself so that no style can float it onto the
// border; it stays in place until the first character arrives.
Item {
    id: root

    property string label: ""
    property string placeholder: ""
    property string placeholderText: ""
    property alias text: inputField.text
    property alias inputMethodHints: inputField.inputMethodHints
    property alias echoMode: inputField.echoMode
    property string errorText: ""
    property bool required: false
    property string type: "text"
    property bool readOnly: false

    signal editingFinished()
    signal accepted()

    readonly property bool _hasError: errorText !== ""
    readonly property bool _isFocused: inputField.activeFocus
    readonly property NRFormFactor _ff: formFactor
    readonly property int _fieldHeight: _ff.isDesktop ? 36 : 48
    readonly property int _fieldFontPx: _ff.isDesktop ? 14 : 15

    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null
    readonly property int _rightMargin: type === "password" ? 36 : 12
    readonly property string _placeholderShown: placeholderText !== "" ? placeholderText : placeholder

    function forceActiveFocus() {
        inputField.forceActiveFocus()
    }

    function selectAll() {
        inputField.selectAll()
    }

    function clear() {
        inputField.clear()
    }

    implicitWidth: 280
    implicitHeight: column.implicitHeight

    NRFormFactor {
        id: formFactor
    }

    Column {
        id: column
        objectName: "column"
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 4

        Row {
            id: labelRow
            objectName: "labelRow"
            visible: root.label !== ""
            spacing: 2

            Text {
                objectName: "captionText"
                text: root.label
                textFormat: Text.PlainText
                color: root._theme ? root._theme.textSecondary : "transparent"
                font.family: root._theme ? root._theme.fontFamily : ""
                font.pixelSize: 13
                font.weight: Font.Medium
                wrapMode: Text.NoWrap
            }
            Text {
                objectName: "requiredMark"
                visible: root.required
                text: "*"
                textFormat: Text.PlainText
                color: root._theme ? root._theme.safetyStop : "transparent"
                font.family: root._theme ? root._theme.fontFamily : ""
                font.pixelSize: 13
                font.weight: Font.Bold
            }
        }

        Rectangle {
            id: inputContainer
            objectName: "inputContainer"
            width: column.width
            height: root._fieldHeight
            radius: 6
            color: root._theme ? root._theme.surface : "transparent"
            // An error outranks focus: a focused field that is wrong shows it.
            border.width: root._hasError || root._isFocused ? 1.5 : 1
            border.color: !root._theme ? "transparent"
                        : root._hasError ? root._theme.safetyStop
                        : root._isFocused ? root._theme.norvikRed
                        : root._theme.border
            Behavior on border.color { ColorAnimation { duration: 200; easing.type: Easing.OutQuad } }
            Behavior on border.width { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }

            TextField {
                id: inputField
                objectName: "inputField"
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: root._rightMargin
                verticalAlignment: Text.AlignVCenter
                color: !root._theme ? "transparent" : root.readOnly ? root._theme.textMuted : root._theme.textPrimary
                selectionColor: root._theme ? root._theme.norvikRed : "transparent"
                selectedTextColor: "#FFFFFF"
                font.family: !root._theme ? "" : root.type === "number" ? root._theme.monoFontFamily
                                                                       : root._theme.fontFamily
                font.pixelSize: root._fieldFontPx
                readOnly: root.readOnly
                placeholderText: ""
                echoMode: root.type === "password" && !passwordToggle.showText ? TextInput.Password
                                                                                : TextInput.Normal
                inputMethodHints: root.type === "number" ? Qt.ImhDigitsOnly : Qt.ImhNone
                background: Item {}
                Accessible.name: root.label !== "" ? root.label : root._placeholderShown

                onAccepted: root.accepted()
                onEditingFinished: root.editingFinished()
            }

            Text {
                id: placeholderLabel
                objectName: "placeholderLabel"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 12
                anchors.rightMargin: root._rightMargin
                anchors.verticalCenter: parent.verticalCenter
                visible: inputField.text.length === 0
                text: root._placeholderShown
                textFormat: Text.PlainText
                color: root._theme ? root._theme.textMuted : "transparent"
                font.family: inputField.font.family
                font.pixelSize: root._fieldFontPx
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
            }

            Item {
                id: passwordToggle
                objectName: "passwordToggle"
                property bool showText: false

                width: 28
                height: 28
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                visible: root.type === "password"

                onShowTextChanged: eyeIcon.requestPaint()

                MouseArea {
                    objectName: "passwordToggleMouseArea"
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    Accessible.role: Accessible.Button
                    Accessible.name: passwordToggle.showText ? qsTr("Hide password") : qsTr("Show password")
                    Accessible.onPressAction: passwordToggle.showText = !passwordToggle.showText
                    onClicked: passwordToggle.showText = !passwordToggle.showText
                }

                Canvas {
                    id: eyeIcon
                    objectName: "eyeIcon"
                    width: 16
                    height: 16
                    anchors.centerIn: parent
                    onPaint: {
                        const ctx = getContext("2d")
                        ctx.reset()
                        ctx.clearRect(0, 0, width, height)
                        ctx.strokeStyle = root._theme ? root._theme.textMuted.toString() : "transparent"
                        ctx.lineWidth = 1.5
                        ctx.lineCap = "round"
                        ctx.beginPath()
                        ctx.moveTo(1, 8)
                        ctx.quadraticCurveTo(8, 2, 15, 8)
                        ctx.stroke()
                        ctx.beginPath()
                        ctx.moveTo(1, 8)
                        ctx.quadraticCurveTo(8, 14, 15, 8)
                        ctx.stroke()
                        ctx.beginPath()
                        ctx.arc(8, 8, 2.5, 0, 2 * Math.PI)
                        ctx.stroke()
                        if (!passwordToggle.showText) {
                            ctx.beginPath()
                            ctx.moveTo(3, 3)
                            ctx.lineTo(13, 13)
                            ctx.stroke()
                        }
                    }
                }

                Connections {
                    target: root._theme
                    function onThemeChanged() { eyeIcon.requestPaint() }
                }
            }
        }

        Text {
            objectName: "errorLabel"
            width: column.width
            visible: root._hasError
            opacity: root._hasError ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
            text: root.errorText
            textFormat: Text.PlainText
            color: root._theme ? root._theme.safetyStop : "transparent"
            font.family: root._theme ? root._theme.fontFamily : ""
            font.pixelSize: 12
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}

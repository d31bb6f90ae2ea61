import QtQuick

// A search box that reports its text on every edit and, once the person has
// stopped typing for `debounceMs`, asks for one search with the final text.
Item {
    id: root

    // Written by the control on every edit; the input never reads it back.
    property string text: ""
    property string placeholder: "Search..."
    property int debounceMs: 300

    signal searchChanged(string text)

    readonly property bool _isFocused: inputField.activeFocus
    readonly property bool _hasText: inputField.text.length > 0
    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null

    function forceActiveFocus() {
        inputField.forceActiveFocus()
    }

    function clear() {
        inputField.text = ""
    }

    implicitWidth: 260
    implicitHeight: 36

    Timer {
        id: debounceTimer
        objectName: "debounceTimer"
        interval: root.debounceMs
        repeat: false
        onTriggered: root.searchChanged(root.text)
    }

    Connections {
        target: root._theme
        function onThemeChanged() {
            searchIcon.requestPaint()
            clearIcon.requestPaint()
        }
    }

    Rectangle {
        id: container
        objectName: "container"
        anchors.fill: parent
        radius: 6
        color: root._theme ? root._theme.surface : "transparent"
        border.width: root._isFocused ? 1.5 : 1
        border.color: !root._theme ? "transparent" : root._isFocused ? root._theme.norvikRed : root._theme.border
        Behavior on border.color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
        Behavior on border.width { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }

        Canvas {
            id: searchIcon
            objectName: "searchIcon"
            width: 16
            height: 16
            anchors.left: parent.left
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.clearRect(0, 0, width, height)
                ctx.strokeStyle = root._theme ? root._theme.textMuted.toString() : "transparent"
                ctx.lineWidth = 1.5
                ctx.lineCap = "round"
                ctx.beginPath()
                ctx.arc(7, 7, 5, 0, 2 * Math.PI)
                ctx.stroke()
                ctx.beginPath()
                ctx.moveTo(11, 11)
                ctx.lineTo(14.5, 14.5)
                ctx.stroke()
            }
            Component.onCompleted: requestPaint()
        }

        TextInput {
            id: inputField
            objectName: "inputField"
            anchors.left: searchIcon.right
            anchors.leftMargin: 8
            anchors.right: clearButton.left
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            height: parent.height
            color: root._theme ? root._theme.textPrimary : "transparent"
            selectionColor: root._theme ? root._theme.norvikRed : "transparent"
            selectedTextColor: "#FFFFFF"
            font.family: root._theme ? root._theme.fontFamily : ""
            font.pixelSize: 14
            verticalAlignment: Text.AlignVCenter
            clip: true
            selectByMouse: true
            Accessible.role: Accessible.EditableText
            Accessible.name: root.placeholder
            Accessible.searchEdit: true

            // Every edit, whatever made it, restarts the quiet time.
            onTextChanged: {
                root.text = text
                debounceTimer.restart()
            }

            Text {
                objectName: "placeholderLabel"
                anchors.fill: parent
                visible: inputField.text.length === 0 && !inputField.activeFocus
                text: root.placeholder
                textFormat: Text.PlainText
                color: root._theme ? root._theme.textMuted : "transparent"
                font.family: root._theme ? root._theme.fontFamily : ""
                font.pixelSize: 14
                verticalAlignment: Text.AlignVCenter
            }
        }

        Item {
            id: clearButton
            objectName: "clearButton"
            width: 24
            height: 24
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            visible: root._hasText
            opacity: root._hasText ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }

            Rectangle {
                objectName: "clearBackdrop"
                anchors.fill: parent
                radius: 4
                color: clearMouseArea.containsMouse && root._theme ? root._theme.surfaceHover : "transparent"
                Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
            }

            Canvas {
                id: clearIcon
                objectName: "clearIcon"
                width: 12
                height: 12
                anchors.centerIn: parent
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.clearRect(0, 0, width, height)
                    ctx.strokeStyle = root._theme ? root._theme.textSecondary.toString() : "transparent"
                    ctx.lineWidth = 1.5
                    ctx.lineCap = "round"
                    ctx.beginPath()
                    ctx.moveTo(2, 2); ctx.lineTo(10, 10)
                    ctx.moveTo(10, 2); ctx.lineTo(2, 10)
                    ctx.stroke()
                }
            }

            MouseArea {
                id: clearMouseArea
                objectName: "clearMouseArea"
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Clear search")
                Accessible.onPressAction: activate()
                onClicked: activate()

                function activate() {
                    inputField.text = ""
                    inputField.forceActiveFocus()
                }
            }
        }
    }
}

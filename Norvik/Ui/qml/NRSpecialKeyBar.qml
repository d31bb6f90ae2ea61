import QtQuick

// The keys an on-screen keyboard lacks, in one row that scrolls sideways. It
// reports Qt key codes; Ctrl, Alt and Shift are reported as toggles and look
// latched while the owner says so. It never changes the latches itself.
Item {
    id: root

    property bool ctrlActive: false
    property bool altActive: false
    property bool shiftActive: false

    signal specialKeyPressed(int key)
    signal modifierToggled(int key)

    readonly property var _mainKeys: [
        { label: "Esc", key: Qt.Key_Escape, toggle: false },
        { label: "Tab", key: Qt.Key_Tab, toggle: false },
        { label: "Ctrl", key: Qt.Key_Control, toggle: true },
        { label: "Alt", key: Qt.Key_Alt, toggle: true },
        { label: "Shift", key: Qt.Key_Shift, toggle: true },
        { label: "Win", key: Qt.Key_Meta, toggle: false },
        { label: "Del", key: Qt.Key_Delete, toggle: false },
        { label: "BkSp", key: Qt.Key_Backspace, toggle: false },
        { label: "Enter", key: Qt.Key_Return, toggle: false },
        { label: "Space", key: Qt.Key_Space, toggle: false },
        { label: "Up", key: Qt.Key_Up, toggle: false },
        { label: "Down", key: Qt.Key_Down, toggle: false },
        { label: "Left", key: Qt.Key_Left, toggle: false },
        { label: "Right", key: Qt.Key_Right, toggle: false }
    ]

    implicitWidth: parent ? parent.width : 360
    implicitHeight: 44

    Rectangle {
        anchors.fill: parent
        color: NRThemeManager.surface
        border.width: 1
        border.color: NRThemeManager.border
    }

    Flickable {
        id: flick
        objectName: "keyFlickable"
        anchors.fill: parent
        anchors.margins: 4
        contentWidth: keyRow.implicitWidth
        contentHeight: keyRow.implicitHeight
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Row {
            id: keyRow
            objectName: "keyRow"
            height: flick.contentHeight
            spacing: 4

            Repeater {
                model: root._mainKeys

                Rectangle {
                    id: mainKey
                    objectName: "key_" + modelData.label
                    readonly property bool isActive: (modelData.key === Qt.Key_Control && root.ctrlActive)
                                                     || (modelData.key === Qt.Key_Alt && root.altActive)
                                                     || (modelData.key === Qt.Key_Shift && root.shiftActive)
                    width: Math.max(mainLabel.implicitWidth + 16, 40)
                    height: 36
                    radius: 6
                    color: isActive ? NRThemeManager.norvikRed
                         : mainMouse.pressed ? Qt.darker(NRThemeManager.surface, 1.3)
                         : mainMouse.containsMouse ? NRThemeManager.surfaceHover
                         : NRThemeManager.surface
                    Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutQuad } }
                    border.width: 1
                    border.color: isActive ? NRThemeManager.norvikRed : NRThemeManager.border

                    function press() {
                        if (modelData.toggle)
                            root.modifierToggled(modelData.key)
                        else
                            root.specialKeyPressed(modelData.key)
                    }

                    Text {
                        id: mainLabel
                        objectName: "keyLabel"
                        anchors.centerIn: parent
                        text: modelData.label
                        textFormat: Text.PlainText
                        color: mainKey.isActive ? "#FFFFFF" : NRThemeManager.textPrimary
                        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutQuad } }
                        font.family: NRThemeManager.monoFontFamily
                        font.pixelSize: 12
                        font.weight: Font.Medium
                    }
                    MouseArea {
                        id: mainMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.label
                        Accessible.checkable: modelData.toggle
                        Accessible.checked: mainKey.isActive
                        Accessible.onPressAction: mainKey.press()
                        onClicked: mainKey.press()
                    }
                }
            }

            Rectangle {
                objectName: "keySeparator"
                anchors.verticalCenter: parent.verticalCenter
                width: 1
                height: 28
                color: NRThemeManager.border
            }

            Repeater {
                model: 12

                Rectangle {
                    id: functionKey
                    readonly property int keyCode: Qt.Key_F1 + index
                    readonly property string label: "F" + (index + 1)
                    objectName: "key_" + label
                    width: 36
                    height: 36
                    radius: 6
                    color: fnMouse.pressed ? Qt.darker(NRThemeManager.surface, 1.3)
                         : fnMouse.containsMouse ? NRThemeManager.surfaceHover
                         : NRThemeManager.surface
                    Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutQuad } }
                    border.width: 1
                    border.color: NRThemeManager.border

                    Text {
                        objectName: "keyLabel"
                        anchors.centerIn: parent
                        text: functionKey.label
                        textFormat: Text.PlainText
                        color: NRThemeManager.textPrimary
                        font.family: NRThemeManager.monoFontFamily
                        font.pixelSize: 12
                        font.weight: Font.Medium
                    }
                    MouseArea {
                        id: fnMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        Accessible.role: Accessible.Button
                        Accessible.name: functionKey.label
                        Accessible.onPressAction: root.specialKeyPressed(functionKey.keyCode)
                        onClicked: root.specialKeyPressed(functionKey.keyCode)
                    }
                }
            }
        }
    }
}

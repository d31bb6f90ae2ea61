import QtQuick
import QtQuick.Controls

// A small check control for dialog footers: a square indicator with a check
// mark and a label beside it. The stock check box draws its indicator over a
// label of our own, hence this.
Item {
    id: chip

    property bool checked: false
    property string label: ""
    property string toolTip: ""

    signal toggled(bool newChecked)

    implicitWidth: indicator.width + 6 + labelText.implicitWidth
    implicitHeight: 22

    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onPressAction: chip._click()
    Accessible.onToggleAction: chip._click()

    function _click() {
        if (!enabled)
            return
        checked = !checked
        toggled(checked)
    }

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        Rectangle {
            id: indicator
            objectName: "chipIndicator"
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            radius: 3
            border.width: 1
            border.color: chip.checked ? NRThemeManager.norvikRed : NRThemeManager.border
            color: chip.checked ? Qt.rgba(NRThemeManager.norvikRed.r, NRThemeManager.norvikRed.g,
                                          NRThemeManager.norvikRed.b, 0.15)
                                : "transparent"
            Text {
                objectName: "chipCheckMark"
                anchors.centerIn: parent
                visible: chip.checked
                text: "\u2713"
                color: NRThemeManager.norvikRed
                font.pixelSize: 12
                font.bold: true
                Accessible.ignored: true
            }
        }

        Text {
            id: labelText
            objectName: "chipLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: chip.label
            textFormat: Text.PlainText
            color: chip.enabled ? NRThemeManager.textSecondary : NRThemeManager.textMuted
            font.family: NRThemeManager.fontFamily
            font.pixelSize: 12
            Accessible.ignored: true
        }
    }

    // Hover is followed also while disabled (for the tooltip); clicks pass
    // through to the click area below.
    HoverHandler {
        id: hover
        enabled: true
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: chip._click()
    }

    ToolTip.visible: hover.hovered && !!chip.Window.window && chip.toolTip !== ""
    ToolTip.delay: 600
    ToolTip.text: chip.toolTip
}

import QtQuick
import QtQuick.Controls

// A switch and its label, bound to one boolean of the receiver policy.
Row {
    id: row

    property alias key: model.key
    property alias fallback: model.fallback
    property alias text: label.text
    property color labelColor: NRThemeManager.textPrimary
    property int labelWeight: Font.Normal
    readonly property alias control: toggle

    spacing: 6

    PolicyControl {
        id: model
        fallback: false
        onRebind: toggle.checked = Qt.binding(function() { return model.value === true })
    }

    Switch {
        id: toggle
        objectName: row.objectName !== "" ? row.objectName + "Switch" : ""
        // The style would draw its track light on a dark page.
        palette.window: NRThemeManager.surfaceElevated
        palette.windowText: NRThemeManager.textPrimary
        palette.base: NRThemeManager.surfaceElevated
        palette.text: NRThemeManager.textPrimary
        palette.button: NRThemeManager.surfaceElevated
        palette.buttonText: NRThemeManager.textPrimary
        palette.highlight: NRThemeManager.norvikRed
        palette.light: NRThemeManager.surfaceHover
        palette.midlight: NRThemeManager.surfaceHover
        palette.mid: NRThemeManager.border
        palette.dark: NRThemeManager.border
        palette.shadow: NRThemeManager.pageBg
        anchors.verticalCenter: parent.verticalCenter
        checked: model.value === true
        onToggled: model.write(checked)
        Accessible.name: label.text
        // A screen reader's press or toggle acts as a click: the toolkit's own
        // would flip the switch alone (even a disabled one) and write nothing.
        Accessible.onPressAction: if (toggle.enabled) { toggle.toggle(); toggle.toggled() }
        Accessible.onToggleAction: if (toggle.enabled) { toggle.toggle(); toggle.toggled() }
    }
    ScreenText {
        id: label
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, row.width - toggle.width - row.spacing)
        wrapMode: Text.WordWrap
        color: row.labelColor
        font.weight: row.labelWeight
        Accessible.ignored: true
        MouseArea {
            anchors.fill: parent
            onClicked: model.write(!toggle.checked)
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A label filling the row and a spin box bound to one number of the receiver
// policy. Only the person's changes are written; a stored value outside the
// box's range shows at the nearer end and stays stored as it is.
RowLayout {
    id: row

    property alias key: model.key
    property alias fallback: model.fallback
    property alias text: label.text
    property alias from: spin.from
    property alias to: spin.to
    property alias stepSize: spin.stepSize
    readonly property alias control: spin

    width: parent ? parent.width : 0
    spacing: 8

    PolicyControl {
        id: model
        fallback: 0
        onRebind: spin.value = Qt.binding(function() { return Number(model.value) })
    }

    ScreenText {
        id: label
        Layout.fillWidth: true
        color: NRThemeManager.textSecondary
        wrapMode: Text.WordWrap
    }
    SpinBox {
        id: spin
        objectName: row.objectName !== "" ? row.objectName + "Spin" : ""
        value: Number(model.value)
        editable: true
        // The style's box in the theme's colours, as on a dark page.
        palette.window: NRThemeManager.surfaceElevated
        palette.windowText: NRThemeManager.textPrimary
        palette.base: NRThemeManager.surfaceElevated
        palette.text: NRThemeManager.textPrimary
        palette.button: NRThemeManager.surface
        palette.buttonText: NRThemeManager.textPrimary
        palette.highlight: NRThemeManager.norvikRed
        palette.highlightedText: "#FFFFFF"
        palette.light: NRThemeManager.surfaceHover
        palette.midlight: NRThemeManager.surfaceHover
        palette.mid: NRThemeManager.border
        palette.dark: NRThemeManager.border
        palette.shadow: NRThemeManager.pageBg
        onValueModified: model.write(value)
        Accessible.name: label.text
    }
}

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
        onValueModified: model.write(value)
        Accessible.name: label.text
    }
}

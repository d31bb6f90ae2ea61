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
        anchors.verticalCenter: parent.verticalCenter
        checked: model.value === true
        onToggled: model.write(checked)
        Accessible.name: label.text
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

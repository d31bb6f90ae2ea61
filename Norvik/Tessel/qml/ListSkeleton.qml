import QtQuick

// Six pulsing placeholder rows where a list's rows will come; the pulse runs
// only while they are seen.
Column {
    id: root

    spacing: 8
    Accessible.role: Accessible.Animation
    Accessible.name: qsTr("Loading")

    Repeater {
        model: 6
        Rectangle {
            width: root.width
            height: 56
            radius: 8
            color: NRThemeManager.surface
            opacity: 0.3

            NumberAnimation on opacity {
                running: root.visible
                loops: Animation.Infinite
                from: 0.3
                to: 0.7
                duration: 800
                easing.type: Easing.InOutSine
            }
        }
    }
}

import QtQuick

// The small row and header buttons of the remote management page's lists:
// outlined and neutral, or tinted in `tone` (Kill). The caller sets the size.
Rectangle {
    id: button

    property string text: ""
    property color tone: "transparent"
    property string accessibleName: text
    readonly property bool _tinted: tone.a > 0
    signal clicked()

    radius: 4
    color: _tinted ? Qt.rgba(tone.r, tone.g, tone.b, ma.containsMouse ? 0.2 : 0.1)
                   : (ma.containsMouse ? NRThemeManager.surfaceElevated : "transparent")
    border.width: 1
    border.color: _tinted ? Qt.rgba(tone.r, tone.g, tone.b, 0.3) : NRThemeManager.border

    Text {
        anchors.centerIn: parent
        text: button.text
        color: button._tinted ? button.tone : NRThemeManager.textSecondary
        font.pixelSize: 12
    }
    MouseArea {
        id: ma
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        Accessible.role: Accessible.Button
        Accessible.name: button.accessibleName
        Accessible.onPressAction: button.clicked()
        onClicked: button.clicked()
    }
}

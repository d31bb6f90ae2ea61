import QtQuick

// A text link: underlined under the pointer, pointing-hand cursor, no keys.
ScreenText {
    id: link

    signal clicked()

    font.pixelSize: 12
    color: NRThemeManager.textMuted
    font.underline: linkMouse.containsMouse
    Accessible.role: Accessible.Link
    Accessible.onPressAction: link.clicked()

    MouseArea {
        id: linkMouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: link.clicked()
    }
}

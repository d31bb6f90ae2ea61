import QtQuick

// An error line: shown while it has text, fading in when it appears and gone
// at once when its text is emptied.
ScreenText {
    id: line

    property int fadeDuration: 150
    property int fadeEasing: Easing.Linear

    width: parent ? parent.width : 0
    visible: text !== ""
    color: NRThemeManager.safetyStop
    font.pixelSize: 12
    wrapMode: Text.WordWrap

    onVisibleChanged: {
        if (visible) {
            opacity = 0
            fadeIn.restart()
        } else {
            fadeIn.stop()
        }
    }
    NumberAnimation {
        id: fadeIn
        target: line
        property: "opacity"
        from: 0
        to: 1
        duration: line.fadeDuration
        easing.type: line.fadeEasing
    }
}

import QtQuick

// The pager under a management list: "Page 2 / 5" and the previous and next
// buttons, each inert at its end of the list. The list's model moves the page.
Item {
    id: root

    property int page: 1
    property int totalPages: 1

    signal previousRequested()
    signal nextRequested()

    implicitHeight: 32
    visible: totalPages > 1

    component PagerButton: Rectangle {
        id: button

        property string glyph: ""
        property string label: ""
        property bool active: false
        signal activated()

        width: 32
        height: 32
        radius: 6
        opacity: active ? 1.0 : 0.4
        color: active && buttonMouse.containsMouse ? NRThemeManager.surfaceHover : "transparent"
        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.onPressAction: if (active) activated()

        Text {
            anchors.centerIn: parent
            text: button.glyph
            color: NRThemeManager.textPrimary
            font.family: NRThemeManager.fontFamily
            font.pixelSize: 12
            textFormat: Text.PlainText
            Accessible.ignored: true
        }
        MouseArea {
            id: buttonMouse
            anchors.fill: parent
            enabled: button.active
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: button.activated()
        }
    }

    Row {
        anchors.centerIn: parent
        spacing: 0

        Text {
            objectName: "pagerText"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Page") + " " + root.page + " / " + root.totalPages
            color: NRThemeManager.textSecondary
            font.family: NRThemeManager.fontFamily
            font.pixelSize: 13
            textFormat: Text.PlainText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item { width: 16; height: 1 }
        PagerButton {
            objectName: "pagerPrevious"
            glyph: "\u25C0"
            label: qsTr("Previous page")
            active: root.page > 1
            onActivated: root.previousRequested()
        }
        PagerButton {
            objectName: "pagerNext"
            glyph: "\u25B6"
            label: qsTr("Next page")
            active: root.page < root.totalPages
            onActivated: root.nextRequested()
        }
    }
}

import QtQuick

// A section of the settings page: a rounded surface card with its title, a
// rule under it, and the section's rows below.
Rectangle {
    id: card

    property string title: ""
    // The gap between the rule and the first row.
    property int ruleGap: 16
    default property alias rows: body.data

    width: parent ? parent.width : 0
    height: inner.implicitHeight + 40
    radius: 8
    color: NRThemeManager.surface
    border.width: 1
    border.color: NRThemeManager.border

    Column {
        id: inner
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 20
        spacing: 0

        ScreenText {
            text: card.title
            font.pixelSize: 16
            font.bold: true
            Accessible.role: Accessible.Heading
        }
        Item { width: 1; height: 4 }
        Rectangle { width: parent.width; height: 1; color: NRThemeManager.border }
        Item { width: 1; height: card.ruleGap }
        Column {
            id: body
            width: parent.width
            spacing: 0
        }
    }
}

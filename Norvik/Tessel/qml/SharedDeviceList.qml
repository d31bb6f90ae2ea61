import QtQuick
import QtQuick.Controls

// The devices that already share an address, each a link to its page. Every
// row exists at all times so that Tab reaches rows scrolled out of view; the
// scroll bar shows from the start when rows lie below, and rows give way to it.
ListView {
    id: list

    // Maps with `id` and `name`.
    property var rows: []
    readonly property int rowHeight: 24

    signal rowClicked(string deviceId)

    objectName: "sharedRows"
    model: rows
    spacing: 2
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    implicitHeight: Math.min(contentHeight, 5 * rowHeight + 4 * spacing)
    cacheBuffer: Math.max(0, (rows ? rows.length : 0) * (rowHeight + spacing))
    Accessible.role: Accessible.List

    ScrollBar.vertical: ScrollBar {
        id: bar
        objectName: "sharedRowsBar"
        policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        visible: policy === ScrollBar.AlwaysOn
    }

    delegate: Button {
        id: link

        required property int index
        required property var modelData

        objectName: "sharedRow_" + index
        width: list.width - (bar.visible ? bar.width : 0)
        height: list.rowHeight
        leftPadding: 2
        rightPadding: 2
        topPadding: 0
        bottomPadding: 0
        flat: true
        text: modelData && modelData.name !== undefined ? String(modelData.name) : ""
        // Keyboard only: a click never leaves a row focused and marked.
        focusPolicy: Qt.TabFocus
        Accessible.role: Accessible.Link
        Accessible.name: text
        Accessible.onPressAction: clicked()

        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()

        onActiveFocusChanged: {
            if (!activeFocus)
                return
            list.currentIndex = index
            list.positionViewAtIndex(index, ListView.Contain)
        }
        onClicked: list.rowClicked(modelData && modelData.id !== undefined ? String(modelData.id) : "")

        contentItem: Text {
            text: link.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            font.family: NRThemeManager.fontFamily
            font.pixelSize: 12
            font.underline: true
            color: link.hovered || link.activeFocus ? NRThemeManager.norvikRed : NRThemeManager.textPrimary
        }
        background: Rectangle {
            color: "transparent"
            radius: 2
            border.width: link.activeFocus ? 1 : 0
            border.color: NRThemeManager.norvikRed
        }

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            cursorShape: Qt.PointingHandCursor
        }
    }
}

import QtQuick

// The page navigator of a paged list: Prev, at most seven entries (pages and
// ellipses) and Next. The owner gives the page count and the current page;
// the control reports the user's moves and corrects nothing it is given.
Item {
    id: root

    property int currentPage: 1
    property int totalPages: 1

    // Ellipses are -1 and -2, so the two of one list differ.
    readonly property var _pages: {
        const total = totalPages
        const current = currentPage
        const pages = []
        if (total <= 7) {
            for (let page = 1; page <= total; ++page)
                pages.push(page)
        } else if (current <= 3) {
            pages.push(1, 2, 3, 4, 5, -1, total)
        } else if (current >= total - 2) {
            pages.push(1, -1, total - 4, total - 3, total - 2, total - 1, total)
        } else {
            pages.push(1, -1, current - 1, current, current + 1, -2, total)
        }
        return pages
    }

    signal pageChanged(int page)

    implicitWidth: paginationRow.implicitWidth
    implicitHeight: 32

    component NavButton: Rectangle {
        id: navButton
        property string label
        property string mouseName
        property bool canMove
        signal move()
        width: 60
        height: 32
        radius: 6
        border.width: 1
        border.color: NRThemeManager.border
        color: navMouse.containsMouse && canMove ? NRThemeManager.surfaceHover : NRThemeManager.surface
        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
        opacity: canMove ? 1.0 : 0.4

        Text {
            anchors.centerIn: parent
            text: navButton.label
            textFormat: Text.PlainText
            color: NRThemeManager.textPrimary
            font.family: NRThemeManager.fontFamily
            font.pixelSize: 12
            font.weight: Font.Medium
        }
        // Takes every click, possible or not, so none reaches what lies beneath.
        MouseArea {
            id: navMouse
            objectName: navButton.mouseName
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: navButton.canMove ? Qt.PointingHandCursor : Qt.ArrowCursor
            Accessible.role: Accessible.Button
            Accessible.name: navButton.label
            Accessible.onPressAction: if (navButton.canMove) navButton.move()
            onClicked: if (navButton.canMove) navButton.move()
        }
    }

    function _goTo(page) {
        currentPage = page
        pageChanged(currentPage)
    }

    Row {
        id: paginationRow
        objectName: "paginationRow"
        anchors.centerIn: parent
        spacing: 4

        NavButton {
            id: prevButton
            objectName: "prevButton"
            mouseName: "prevMouse"
            label: "\u2039 Prev"
            canMove: root.currentPage > 1
            onMove: root._goTo(root.currentPage - 1)
        }

        Repeater {
            model: root._pages

            Rectangle {
                id: pageButton
                objectName: "pageButton_" + index
                readonly property int pageNumber: modelData
                readonly property bool isCurrent: pageNumber === root.currentPage
                readonly property bool isEllipsis: pageNumber < 0
                readonly property bool isHovered: pageMouse.containsMouse
                readonly property bool _clickable: !isEllipsis && !isCurrent
                width: 32
                height: 32
                radius: 6
                color: isCurrent ? NRThemeManager.norvikRed
                     : isEllipsis ? "transparent"
                     : isHovered ? NRThemeManager.surfaceHover
                     : NRThemeManager.surface
                Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
                border.width: isEllipsis ? 0 : 1
                border.color: isCurrent ? NRThemeManager.norvikRed : NRThemeManager.border

                Text {
                    objectName: "pageLabel"
                    anchors.centerIn: parent
                    text: pageButton.isEllipsis ? "\u2026" : String(pageButton.pageNumber)
                    textFormat: Text.PlainText
                    color: pageButton.isCurrent ? "#FFFFFF"
                         : pageButton.isEllipsis ? NRThemeManager.textMuted
                         : NRThemeManager.textPrimary
                    font.family: NRThemeManager.monoFontFamily
                    font.pixelSize: 13
                    font.weight: pageButton.isCurrent ? Font.Medium : Font.Normal
                }
                // The current page and the ellipses let clicks through.
                MouseArea {
                    id: pageMouse
                    objectName: "pageMouse"
                    anchors.fill: parent
                    hoverEnabled: !pageButton.isEllipsis
                    acceptedButtons: pageButton._clickable ? Qt.LeftButton : Qt.NoButton
                    cursorShape: pageButton._clickable ? Qt.PointingHandCursor : Qt.ArrowCursor
                    Accessible.role: Accessible.Button
                    Accessible.name: pageButton.isEllipsis ? "\u2026" : String(pageButton.pageNumber)
                    Accessible.checked: pageButton.isCurrent
                    Accessible.onPressAction: if (pageButton._clickable) root._goTo(pageButton.pageNumber)
                    onClicked: root._goTo(pageButton.pageNumber)
                }
            }
        }

        NavButton {
            id: nextButton
            objectName: "nextButton"
            mouseName: "nextMouse"
            label: "Next \u203A"
            canMove: root.currentPage < root.totalPages
            onMove: root._goTo(root.currentPage + 1)
        }
    }
}

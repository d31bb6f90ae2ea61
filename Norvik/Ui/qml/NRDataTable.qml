import QtQuick

// Rows of the owner's data under a fixed header of sort headers. The headers
// only report the order asked for; the owner sorts and hands back the rows.
// Rows are read again when a new array is assigned, never watched inside.
Item {
    id: root

    property var model: []
    property var columns: []
    property bool loading: false
    property string emptyText: "No data"
    property bool selectable: false
    property int selectedIndex: -1

    property string _sortField: ""
    property string _sortOrder: "asc"
    readonly property int _columnCount: columns ? columns.length : 0
    readonly property bool _empty: !model || !model.length

    signal rowClicked(int index)
    signal rowDoubleClicked(int index)
    signal sortChanged(string field, string order)

    implicitWidth: 600
    implicitHeight: header.height + rowList.height

    // A width is a pixel count; without one a column takes an equal share of
    // the whole table, fixed columns included.
    function _columnWidth(column) {
        return column && column.width ? column.width : width / _columnCount
    }
    function _cellText(row, column) {
        if (!row || !column || column.key === undefined)
            return ""
        const value = row[column.key]
        return value === undefined ? "" : String(value)
    }
    function _sortBy(column) {
        const field = column ? column.key : undefined
        if (field === undefined || field === null)
            return
        if (_sortField === field) {
            _sortOrder = _sortOrder === "asc" ? "desc" : "asc"
        } else {
            _sortField = field
            _sortOrder = "asc"
        }
        sortChanged(_sortField, _sortOrder)
    }

    Item {
        id: header
        objectName: "tableHeader"
        width: root.width
        height: 40
        z: 1

        Rectangle {
            anchors.fill: parent
            color: NRThemeManager.surface
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: NRThemeManager.border
        }

        Row {
            Repeater {
                model: root.columns

                Item {
                    id: headerCell
                    objectName: "headerCell_" + index
                    readonly property var column: modelData
                    readonly property bool sorted: (column ? column.key : undefined) === root._sortField
                    width: root._columnWidth(column)
                    height: 40

                    Rectangle {
                        anchors.fill: parent
                        color: headerMouse.containsMouse ? NRThemeManager.surfaceHover : "transparent"
                        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
                    }
                    Row {
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 4

                        Text {
                            objectName: "headerTitle"
                            anchors.verticalCenter: parent.verticalCenter
                            text: headerCell.column && headerCell.column.title ? headerCell.column.title : ""
                            textFormat: Text.PlainText
                            color: NRThemeManager.textSecondary
                            font.family: NRThemeManager.fontFamily
                            font.pixelSize: 12
                            font.weight: Font.Medium
                        }
                        Text {
                            objectName: "sortIndicator"
                            anchors.verticalCenter: parent.verticalCenter
                            visible: headerCell.sorted
                            text: root._sortOrder === "asc" ? "\u25B2" : "\u25BC"
                            textFormat: Text.PlainText
                            color: NRThemeManager.textSecondary
                            font.pixelSize: 12
                        }
                    }
                    MouseArea {
                        id: headerMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        Accessible.role: Accessible.ColumnHeader
                        Accessible.name: headerCell.column && headerCell.column.title ? headerCell.column.title : ""
                        Accessible.onPressAction: root._sortBy(headerCell.column)
                        onClicked: root._sortBy(headerCell.column)
                    }
                }
            }
        }
    }

    Item {
        id: body
        objectName: "tableBody"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        ListView {
            id: rowList
            objectName: "rowList"
            anchors.fill: parent
            clip: true
            model: root.loading || root._empty ? 0 : root.model.length
            boundsBehavior: Flickable.StopAtBounds
            keyNavigationEnabled: false

            delegate: Item {
                id: tableRow
                objectName: "row_" + index
                readonly property int rowIndex: index
                readonly property var rowData: root.model ? root.model[index] : undefined
                readonly property bool isSelected: root.selectable && root.selectedIndex === index
                readonly property bool isHovered: rowMouse.containsMouse
                width: ListView.view.width
                height: 48

                Rectangle {
                    objectName: "rowBackground"
                    anchors.fill: parent
                    color: tableRow.isSelected || tableRow.isHovered ? NRThemeManager.surfaceHover
                         : tableRow.rowIndex % 2 === 1 ? NRThemeManager.surface
                         : "transparent"
                    Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
                }
                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 1
                    color: NRThemeManager.border
                    opacity: 0.5
                }
                Row {
                    Repeater {
                        model: root.columns

                        Item {
                            width: root._columnWidth(modelData)
                            height: 48

                            Text {
                                objectName: "cellText"
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.leftMargin: 12
                                anchors.rightMargin: 12
                                anchors.verticalCenter: parent.verticalCenter
                                text: root._cellText(tableRow.rowData, modelData)
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: NRThemeManager.textPrimary
                                font.family: modelData && modelData.role === "mono" ? NRThemeManager.monoFontFamily
                                                                                    : NRThemeManager.fontFamily
                                font.pixelSize: 13
                            }
                        }
                    }
                }
                MouseArea {
                    id: rowMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: root.selectable ? Qt.PointingHandCursor : Qt.ArrowCursor
                    Accessible.role: Accessible.ListItem
                    Accessible.name: {
                        const texts = []
                        for (let i = 0; i < root._columnCount; ++i)
                            texts.push(root._cellText(tableRow.rowData, root.columns[i]))
                        return texts.join(", ")
                    }
                    Accessible.selected: tableRow.isSelected
                    Accessible.onPressAction: tableRow.click()
                    onClicked: tableRow.click()
                    onDoubleClicked: root.rowDoubleClicked(tableRow.rowIndex)
                }

                function click() {
                    if (root.selectable)
                        root.selectedIndex = rowIndex
                    root.rowClicked(rowIndex)
                }
            }
        }
    }

    NRLoadingSpinner {
        objectName: "tableSpinner"
        anchors.centerIn: body
        z: 2
        size: 32
        visible: root.loading
    }

    Text {
        objectName: "emptyText"
        anchors.centerIn: body
        z: 2
        visible: !root.loading && root._empty
        text: root.emptyText
        textFormat: Text.PlainText
        color: NRThemeManager.textMuted
        font.family: NRThemeManager.fontFamily
        font.pixelSize: 14
    }
}

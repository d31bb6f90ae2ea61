import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "NRTime.js" as NRTime

// Agentless endpoints: hosts reached by address over RDP, VNC, SSH or Telnet.
// The list model is the endpoints' own, so this tab never shares search,
// paging or rows with the Devices tab.
Item {
    id: root

    readonly property var _theme: NRThemeManager

    // The model outlives the page: a search of an earlier visit would stay in
    // force under this page's empty search field.
    Component.onCompleted: endpointListModel.resetFilters()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Text {
                    text: qsTr("Endpoints")
                    color: root._theme.textPrimary
                    font.family: root._theme.fontFamily
                    font.pixelSize: 18
                    font.bold: true
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    Layout.fillWidth: true
                    text: qsTr("IP or hostname targets — RDP, VNC, SSH, Telnet. Agent optional.")
                    color: root._theme.textSecondary
                    font.family: root._theme.fontFamily
                    font.pixelSize: 12
                    elide: Text.ElideRight
                }
            }

            TextField {
                id: searchField
                objectName: "searchField"
                Layout.preferredWidth: 260
                placeholderText: qsTr("Search host or alias")
                color: root._theme.textPrimary
                placeholderTextColor: root._theme.textSecondary
                font.family: root._theme.fontFamily
                Accessible.name: placeholderText
                background: Rectangle {
                    color: root._theme.surface
                    border.width: 1
                    border.color: root._theme.border
                    radius: 6
                }
                onTextChanged: endpointListModel.setSearch(text)
            }

            Button {
                id: addButton
                leftPadding: 14
                rightPadding: 14
                topPadding: 7
                bottomPadding: 7
                objectName: "addEndpointButton"
                text: qsTr("+ Add Endpoint")
                font.family: root._theme.fontFamily
                font.pixelSize: 13
                Accessible.name: text
                contentItem: Text {
                    text: addButton.text
                    font: addButton.font
                    color: "#FFFFFF"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 6
                    color: addButton.pressed ? Qt.darker(root._theme.norvikRed, 1.15)
                         : addButton.hovered ? Qt.lighter(root._theme.norvikRed, 1.1)
                         : root._theme.norvikRed
                }
                onClicked: addEndpointDialog.open()
                Accessible.onPressAction: addEndpointDialog.open()
            }

            Button {
                id: refreshButton
                leftPadding: 14
                rightPadding: 14
                topPadding: 7
                bottomPadding: 7
                objectName: "refreshButton"
                Accessible.onPressAction: endpointListModel.refresh()
                text: qsTr("Refresh")
                font.family: root._theme.fontFamily
                font.pixelSize: 13
                Accessible.name: text
                contentItem: Text {
                    text: refreshButton.text
                    font: refreshButton.font
                    color: root._theme.textPrimary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 6
                    color: refreshButton.pressed ? Qt.darker(root._theme.surface, 1.15) : root._theme.surface
                    border.width: 1
                    border.color: root._theme.border
                }
                onClicked: endpointListModel.refresh()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: root._theme.surface
            border.width: 1
            border.color: root._theme.border
            radius: 8

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 1
                spacing: 0

                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 36
                    color: Qt.darker(root._theme.surface, 1.08)

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 14
                        anchors.rightMargin: 14
                        spacing: 12

                        // `column` is the width of the rows' column under a
                        // label: the first-traffic times take 200 px under a
                        // 140-px label, and the rest of that room stays empty
                        // so that "Last seen" stands over its values.
                        Repeater {
                            model: [
                                { name: "hostHeader", label: QT_TR_NOOP("Host / Alias"), width: 260, column: 260 },
                                { name: "protocolsHeader", label: QT_TR_NOOP("Protocols"), width: 180, column: 180 },
                                { name: "groupHeader", label: QT_TR_NOOP("Group"), width: 140, column: 140 },
                                { name: "firstTrafficHeader", label: QT_TR_NOOP("First traffic"), width: 140, column: 200 },
                                { name: "lastSeenHeader", label: QT_TR_NOOP("Last seen"), width: -1, column: -1 }
                            ]
                            delegate: Text {
                                required property var modelData
                                objectName: modelData.name
                                Layout.preferredWidth: modelData.width > 0 ? modelData.width : -1
                                Layout.rightMargin: modelData.width > 0 ? modelData.column - modelData.width : 0
                                Layout.fillWidth: modelData.width < 0
                                text: qsTr(modelData.label)
                                color: root._theme.textSecondary
                                font.family: root._theme.fontFamily
                                font.pixelSize: 12
                                font.weight: Font.Medium
                                elide: Text.ElideRight
                                Accessible.role: Accessible.ColumnHeader
                                Accessible.name: text
                            }
                        }
                    }
                }

                ListView {
                    id: list
                    objectName: "list"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    spacing: 0
                    model: endpointListModel
                    Accessible.role: Accessible.List
                    Accessible.name: qsTr("Endpoints")

                    delegate: Rectangle {
                        id: row

                        required property int index
                        required property string deviceId
                        required property string displayName
                        required property string hostname
                        required property string ipAddress
                        required property bool rdpEnabled
                        required property bool vncEnabled
                        required property bool sshEnabled
                        required property bool telnetEnabled
                        required property string groupName
                        required property string firstTrafficAt
                        required property string lastSeenAt

                        readonly property var _tags: {
                            const tags = []
                            if (rdpEnabled)
                                tags.push("RDP")
                            if (vncEnabled)
                                tags.push("VNC")
                            if (sshEnabled)
                                tags.push("SSH")
                            if (telnetEnabled)
                                tags.push("Telnet")
                            return tags.length > 0 ? tags : ["\u2014"]
                        }
                        readonly property string _label: displayName !== "" ? displayName
                                                         : hostname !== "" ? hostname : "\u2014"

                        objectName: "endpointRow_" + deviceId
                        width: ListView.view.width
                        height: 52
                        color: index % 2 === 0 ? "transparent" : Qt.darker(root._theme.surface, 1.04)
                        Accessible.role: Accessible.ListItem
                        Accessible.name: _label

                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 14
                            anchors.rightMargin: 14
                            spacing: 12

                            ColumnLayout {
                                Layout.preferredWidth: 260
                                Layout.maximumWidth: 260
                                spacing: 2

                                Text {
                                    objectName: "hostLabel"
                                    Layout.fillWidth: true
                                    text: row._label
                                    textFormat: Text.PlainText
                                    color: root._theme.textPrimary
                                    font.family: root._theme.fontFamily
                                    font.pixelSize: 13
                                    font.weight: Font.Medium
                                    elide: Text.ElideRight
                                }
                                Text {
                                    objectName: "addressLabel"
                                    Layout.fillWidth: true
                                    text: row.ipAddress
                                    textFormat: Text.PlainText
                                    color: root._theme.textSecondary
                                    font.family: root._theme.fontFamily
                                    font.pixelSize: 12
                                    elide: Text.ElideRight
                                }
                            }

                            Row {
                                objectName: "tags"
                                Layout.preferredWidth: 180
                                Layout.maximumWidth: 180
                                spacing: 4
                                clip: true

                                Repeater {
                                    model: row._tags
                                    delegate: Rectangle {
                                        id: tag
                                        required property string modelData
                                        readonly property bool none: modelData === "\u2014"
                                        objectName: "tag_" + modelData
                                        width: tagText.implicitWidth + 10
                                        height: 18
                                        radius: 3
                                        color: none ? "transparent" : Qt.rgba(root._theme.norvikRed.r, root._theme.norvikRed.g,
                                                                             root._theme.norvikRed.b, 0.15)
                                        border.width: 1
                                        border.color: none ? "transparent" : root._theme.norvikRed

                                        Text {
                                            id: tagText
                                            anchors.centerIn: parent
                                            text: tag.modelData
                                            textFormat: Text.PlainText
                                            color: tag.none ? root._theme.textSecondary : root._theme.norvikRed
                                            font.family: root._theme.fontFamily
                                            font.pixelSize: 12
                                            font.weight: Font.Medium
                                        }
                                    }
                                }
                            }

                            Text {
                                objectName: "groupLabel"
                                Layout.preferredWidth: 140
                                Layout.maximumWidth: 140
                                text: row.groupName !== "" ? row.groupName : qsTr("Unassigned")
                                textFormat: Text.PlainText
                                color: row.groupName !== "" ? root._theme.textPrimary : root._theme.textSecondary
                                font.family: root._theme.fontFamily
                                font.pixelSize: 12
                                elide: Text.ElideRight
                            }

                            Text {
                                objectName: "firstTrafficLabel"
                                Layout.preferredWidth: 200
                                Layout.maximumWidth: 200
                                text: row.firstTrafficAt !== "" ? NRTime.operationalTime(row.firstTrafficAt)
                                                                : qsTr("— (uncounted)")
                                textFormat: Text.PlainText
                                color: row.firstTrafficAt !== "" ? root._theme.textPrimary : root._theme.textSecondary
                                font.family: root._theme.fontFamily
                                font.pixelSize: 12
                                elide: Text.ElideRight
                            }

                            Text {
                                objectName: "lastSeenLabel"
                                Layout.fillWidth: true
                                text: row.lastSeenAt !== "" ? NRTime.operationalTime(row.lastSeenAt) : "\u2014"
                                textFormat: Text.PlainText
                                color: root._theme.textSecondary
                                font.family: root._theme.fontFamily
                                font.pixelSize: 12
                                elide: Text.ElideRight
                            }
                        }
                    }

                    // At most one of the three shows: rows being fetched, a
                    // failed fetch, or a list that is truly empty.
                    Text {
                        objectName: "emptyState"
                        anchors.centerIn: parent
                        width: Math.min(implicitWidth, parent.width - 32)
                        visible: list.count === 0 && !endpointListModel.loading && endpointListModel.errorMessage === ""
                        text: qsTr("No endpoints yet — click “+ Add Endpoint” to register one.")
                        color: root._theme.textSecondary
                        font.family: root._theme.fontFamily
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    ListLoadError {
                        objectName: "loadError"
                        anchors.centerIn: parent
                        message: list.count === 0 && !endpointListModel.loading ? endpointListModel.errorMessage : ""
                        onRetryRequested: endpointListModel.refresh()
                    }
                    BusyIndicator {
                        objectName: "busyIndicator"
                        anchors.centerIn: parent
                        visible: endpointListModel.loading
                        running: endpointListModel.loading
                    }
                }

                Rectangle {
                    id: endpointPager
                    objectName: "endpointPager"
                    // Also past the last page: the model does not clamp its
                    // page, and Prev is then the way back.
                    readonly property bool paged: endpointListModel.totalPages > 1 || endpointListModel.page > 1

                    Layout.fillWidth: true
                    Layout.preferredHeight: 40
                    color: Qt.darker(root._theme.surface, 1.08)

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 14
                        anchors.rightMargin: 14
                        spacing: 8

                        Text {
                            objectName: "totalLabel"
                            Layout.fillWidth: true
                            text: qsTr("%1 endpoint(s)").arg(endpointListModel.totalCount)
                            color: root._theme.textSecondary
                            font.family: root._theme.fontFamily
                            font.pixelSize: 12
                        }
                        Button {
                            objectName: "prevButton"
                            visible: endpointPager.paged
                            enabled: endpointListModel.page > 1
                            text: qsTr("Prev")
                            Accessible.name: text
                            onClicked: endpointListModel.prevPage()
                            Accessible.onPressAction: if (enabled) endpointListModel.prevPage()
                        }
                        Text {
                            objectName: "pageLabel"
                            visible: endpointPager.paged
                            text: qsTr("Page %1 / %2").arg(endpointListModel.page).arg(endpointListModel.totalPages)
                            color: root._theme.textPrimary
                            font.family: root._theme.fontFamily
                            font.pixelSize: 12
                        }
                        Button {
                            objectName: "nextButton"
                            visible: endpointPager.paged
                            enabled: endpointListModel.page < endpointListModel.totalPages
                            text: qsTr("Next")
                            Accessible.name: text
                            onClicked: endpointListModel.nextPage()
                            Accessible.onPressAction: if (enabled) endpointListModel.nextPage()
                        }
                    }
                }
            }
        }
    }

    AddEndpointDialog {
        id: addEndpointDialog
        objectName: "addEndpointDialog"
        onEndpointRegistered: endpointListModel.refresh()
    }
}

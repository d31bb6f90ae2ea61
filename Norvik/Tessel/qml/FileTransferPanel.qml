import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The strip through which the technician sends files to the PC: files
// dropped anywhere on it go to the session's file-transfer model, and each
// transfer shows as a row with its progress and then the PC's answer. The
// rows are the model's; the panel keeps none.
Rectangle {
    id: root

    readonly property var _app: typeof tesselApp !== "undefined" && tesselApp ? tesselApp : null
    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null

    property var fileTransferUI: _app ? _app.fileTransferUI : null

    readonly property bool _hasRows: !!fileTransferUI && fileTransferUI.transferCount > 0
    readonly property alias transferList: transferList
    readonly property alias dropZone: dropZone
    readonly property alias dropArea: dropArea
    readonly property alias cancelAllButton: cancelAllButton
    readonly property alias closeButton: closeButton

    // The status text and its colour read the flags in different orders.
    function statusText(row) {
        if (row.awaitingConfirmation)
            return qsTr("Waiting for the PC")
        if (row.unconfirmed)
            return qsTr("Not confirmed")
        if (row.hasError)
            return qsTr("Failed")
        return qsTr("Completed")
    }
    function statusTone(row) {
        if (row.hasError)
            return "safetyStop"
        if (row.unconfirmed)
            return "safetyWarning"
        if (row.isComplete)
            return "safetyRun"
        return "safetyInfo"
    }
    function detailText(row) {
        if (row.hasError)
            return row.errorMessage ? String(row.errorMessage) : ""
        if (row.unconfirmed)
            return qsTr("The file was sent, but the PC did not say whether it arrived. It may run an older version.")
        return ""
    }
    function _tone(name) {
        return _theme ? _theme[name] : "gray"
    }

    component PanelToolButton: ToolButton {
        id: tool
        property color labelColor: root._theme ? root._theme.textSecondary : "gray"
        font.pixelSize: 12
        font.family: root._theme ? root._theme.fontFamily : ""
        Accessible.name: text
        // A screen reader's press acts as a click (the toolkit's own press
        // does nothing); so for every button made from this component.
        Accessible.onPressAction: if (tool.enabled) tool.clicked()
        contentItem: Text {
            text: tool.text
            textFormat: Text.PlainText
            font: tool.font
            color: tool.labelColor
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 4
            color: tool.hovered && root._theme ? root._theme.surfaceHover : "transparent"
        }
    }

    height: 200
    color: _theme ? _theme.surface : "transparent"

    Rectangle {
        id: header
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: 36
        color: root._theme ? root._theme.surface : "transparent"

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 8
            spacing: 4

            Text {
                objectName: "fileTransferTitle"
                text: qsTr("File Transfer")
                textFormat: Text.PlainText
                color: root._theme ? root._theme.textPrimary : "white"
                font.pixelSize: 13
                font.weight: Font.Medium
                font.family: root._theme ? root._theme.fontFamily : ""
            }
            Item { Layout.fillWidth: true }
            PanelToolButton {
                id: cancelAllButton
                objectName: "cancelAllButton"
                text: qsTr("Cancel All")
                visible: !!root.fileTransferUI && root.fileTransferUI.isTransferring
                onClicked: {
                    if (root.fileTransferUI)
                        root.fileTransferUI.cancelAll()
                }
            }
            PanelToolButton {
                id: closeButton
                objectName: "fileTransferClose"
                text: "\u2716"
                Accessible.name: qsTr("Close file transfer")
                onClicked: {
                    if (root.fileTransferUI)
                        root.fileTransferUI.isPanelVisible = false
                }
            }
        }
    }

    Rectangle {
        id: headerLine
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: root._theme ? root._theme.border : "transparent"
    }

    Item {
        id: content
        anchors.top: headerLine.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        Rectangle {
            id: dropZone
            objectName: "dropZone"
            anchors.fill: parent
            anchors.margins: 12
            visible: !root._hasRows
            color: "transparent"
            radius: 8
            border.width: 2
            border.color: root._theme ? root._theme.border : "gray"
            // A screen reader learns here how files are sent: the zone reads
            // its hint, with the size limit as its description.
            Accessible.role: Accessible.Grouping
            Accessible.name: dropHint.text
            Accessible.description: dropLimit.text

            Column {
                anchors.centerIn: parent
                spacing: 8

                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "\u2B07"
                    textFormat: Text.PlainText
                    color: root._theme ? root._theme.textMuted : "gray"
                    font.pixelSize: 32
                    Accessible.ignored: true
                }
                Text {
                    id: dropHint
                    objectName: "dropHint"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("Drag files here to upload")
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    color: root._theme ? root._theme.textSecondary : "gray"
                    font.pixelSize: 13
                    font.family: root._theme ? root._theme.fontFamily : ""
                }
                Text {
                    id: dropLimit
                    objectName: "dropLimit"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("Max 2 GB per file")
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    color: root._theme ? root._theme.textMuted : "gray"
                    font.pixelSize: 12
                    font.family: root._theme ? root._theme.fontFamily : ""
                }
            }
        }

        ListView {
            id: transferList
            objectName: "transferList"
            anchors.fill: parent
            anchors.margins: 8
            visible: root._hasRows
            clip: true
            spacing: 4
            model: root.fileTransferUI ? root.fileTransferUI.transferList : []

            delegate: Rectangle {
                id: row
                required property var modelData
                required property int index
                readonly property bool sending: !modelData.isComplete && !modelData.hasError && !modelData.unconfirmed
                                                && !modelData.awaitingConfirmation
                readonly property string detail: root.detailText(modelData)
                readonly property string status: sending ? "" : root.statusText(modelData)
                readonly property string tone: root.statusTone(modelData)
                objectName: "row"
                width: transferList.width
                height: detail !== "" ? 56 : 40
                radius: 6
                color: root._theme ? root._theme.pageBg : "transparent"

                Column {
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 2

                    RowLayout {
                        width: parent.width
                        height: 24
                        spacing: 8

                        Text {
                            objectName: "rowFileName"
                            Layout.fillWidth: true
                            // A name from the disk shows as it is.
                            text: row.modelData.fileName !== undefined ? String(row.modelData.fileName) : ""
                            textFormat: Text.PlainText
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            elide: Text.ElideMiddle
                            color: root._theme ? root._theme.textPrimary : "white"
                            font.pixelSize: 12
                            font.family: root._theme ? root._theme.fontFamily : ""
                        }
                        ProgressBar {
                            id: progress
                            objectName: "rowProgress"
                            Layout.preferredWidth: 80
                            Layout.preferredHeight: 6
                            visible: row.sending
                            from: 0
                            to: 1
                            value: row.modelData.totalBytes > 0 ? row.modelData.transferredBytes / row.modelData.totalBytes : 0
                            background: Rectangle {
                                implicitWidth: 80
                                implicitHeight: 6
                                radius: 3
                                color: root._theme ? root._theme.border : "gray"
                            }
                            contentItem: Item {
                                implicitWidth: 80
                                implicitHeight: 6
                                Rectangle {
                                    width: progress.visualPosition * parent.width
                                    height: parent.height
                                    radius: 3
                                    color: root._theme ? root._theme.safetyInfo : "blue"
                                }
                            }
                        }
                        Text {
                            objectName: "rowStatus"
                            visible: !row.sending
                            text: row.status
                            textFormat: Text.PlainText
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            color: root._tone(row.tone)
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            font.family: root._theme ? root._theme.fontFamily : ""
                        }
                        PanelToolButton {
                            objectName: "rowRemove"
                            Layout.preferredWidth: 24
                            Layout.preferredHeight: 24
                            text: "\u2716"
                            Accessible.name: qsTr("Remove %1").arg(row.modelData.fileName)
                            onClicked: {
                                if (root.fileTransferUI)
                                    root.fileTransferUI.cancelTransfer(row.modelData.id)
                            }
                        }
                    }
                    Text {
                        objectName: "rowDetail"
                        width: parent.width
                        visible: row.detail !== ""
                        // The PC's and the engine's own words, shown as text.
                        text: row.detail
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: row.modelData.hasError ? root._tone("safetyStop") : root._tone("textMuted")
                        font.pixelSize: 12
                        font.family: root._theme ? root._theme.fontFamily : ""
                    }
                }
            }
        }
    }

    // Files dropped anywhere on the panel, as the URLs that came; the model
    // turns them into local paths and refuses what is not a local file.
    DropArea {
        id: dropArea
        objectName: "fileDropArea"
        anchors.fill: parent
        onDropped: (drop) => {
            // Nothing taken: the source is told so.
            if (!drop.hasUrls || !root.fileTransferUI) {
                drop.accepted = false
                return
            }
            root.fileTransferUI.uploadUrls(drop.urls)
            drop.acceptProposedAction()
        }
    }
}

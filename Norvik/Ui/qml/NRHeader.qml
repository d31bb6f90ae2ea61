import QtQuick
import QtQuick.Layouts

// The header band of a page: an optional back button, the title on one line
// and the owner's own actions at the right. It navigates nowhere itself.
Item {
    id: root

    property string title: ""
    property bool showBackButton: false
    property Component rightActions: null

    signal backClicked()

    implicitWidth: parent ? parent.width : 800
    implicitHeight: 56

    Rectangle {
        id: headerBg
        objectName: "headerBg"
        anchors.fill: parent
        color: NRThemeManager.surface

        Rectangle {
            objectName: "bottomLine"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: NRThemeManager.border
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12

        Item {
            id: backButton
            objectName: "backButton"
            visible: root.showBackButton
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            Layout.alignment: Qt.AlignVCenter

            Rectangle {
                objectName: "backHover"
                anchors.fill: parent
                radius: 6
                color: backMouseArea.containsMouse ? NRThemeManager.surfaceHover : "transparent"
                Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutQuad } }
            }
            // Its colour is read only while painting: a theme switch repaints it.
            Canvas {
                id: arrowCanvas
                objectName: "arrowCanvas"
                width: 16
                height: 16
                anchors.centerIn: parent

                onPaint: {
                    const ctx = getContext("2d")
                    ctx.clearRect(0, 0, width, height)
                    ctx.strokeStyle = NRThemeManager.textPrimary.toString()
                    ctx.lineWidth = 1.5
                    ctx.lineCap = "round"
                    ctx.lineJoin = "round"
                    ctx.beginPath()
                    ctx.moveTo(10, 3)
                    ctx.lineTo(4, 8)
                    ctx.lineTo(10, 13)
                    ctx.stroke()
                    ctx.beginPath()
                    ctx.moveTo(4, 8)
                    ctx.lineTo(14, 8)
                    ctx.stroke()
                }

                Connections {
                    target: NRThemeManager
                    function onThemeChanged() { arrowCanvas.requestPaint() }
                }
            }
            MouseArea {
                id: backMouseArea
                objectName: "backMouseArea"
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Back")
                Accessible.onPressAction: if (root.showBackButton) root.backClicked()
                onClicked: root.backClicked()
            }
        }
        Text {
            id: titleText
            objectName: "titleText"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: root.title
            textFormat: Text.PlainText
            color: NRThemeManager.textPrimary
            font.family: NRThemeManager.fontFamily
            font.pixelSize: 16
            font.weight: Font.DemiBold
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.Heading
            Accessible.name: root.title
        }
        Loader {
            id: rightActionsLoader
            objectName: "rightActionsLoader"
            Layout.alignment: Qt.AlignVCenter
            sourceComponent: root.rightActions
        }
    }
}

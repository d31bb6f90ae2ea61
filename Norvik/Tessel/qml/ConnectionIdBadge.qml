import QtQuick

// This PC's Connection ID shown large in three groups, with a button that
// copies the bare ID for a technician who connects by it.
Rectangle {
    id: root

    property string connectionId: ""
    readonly property string _bare: connectionId.replace(/[-\s]/g, "")
    property string formattedId: _bare.length === 9
                                 ? _bare.substring(0, 3) + "-" + _bare.substring(3, 6) + "-" + _bare.substring(6, 9)
                                 : connectionId
    readonly property alias copyButton: copyButton
    // The sidebar's compact strip is narrower than the card's content: there
    // the three groups stand one above the other, and every text shrinks to
    // the card's width rather than run past its edges.
    readonly property bool _narrow: width < 120
    readonly property string _shownId: {
        if (formattedId === "")
            return _narrow ? "---\n---\n---" : "---  ---  ---"
        if (_narrow && _bare.length === 9)
            return _bare.substring(0, 3) + "\n" + _bare.substring(3, 6) + "\n" + _bare.substring(6, 9)
        return formattedId
    }

    signal copyRequested()

    implicitWidth: 280
    implicitHeight: Math.max(120, content.implicitHeight + 24)
    radius: 12
    color: NRThemeManager.surface
    border.width: 1
    border.color: NRThemeManager.border

    function _copy() {
        if (connectionId === "")
            return
        clipboardHelper.text = _bare
        clipboardHelper.selectAll()
        clipboardHelper.copy()
        copyButton.copied = true
        copiedTimer.restart()
        copyRequested()
    }

    TextEdit {
        id: clipboardHelper
        visible: false
        textFormat: TextEdit.PlainText
    }

    Timer {
        id: copiedTimer
        interval: 2000
        onTriggered: copyButton.copied = false
    }

    Column {
        id: content
        anchors.centerIn: parent
        width: Math.max(0, root.width - 16)
        spacing: 8

        Text {
            objectName: "badgeCaption"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 6
            text: qsTr("Your ID")
            color: NRThemeManager.textSecondary
            font.pixelSize: 12
            font.weight: Font.Medium
            font.letterSpacing: 1.2
        }

        Text {
            objectName: "badgeId"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 6
            text: root._shownId
            textFormat: Text.PlainText
            color: NRThemeManager.textPrimary
            font.family: NRThemeManager.monoFontFamily
            font.pixelSize: 28
            font.bold: true
            font.letterSpacing: 2
        }

        Rectangle {
            id: copyButton
            objectName: "badgeCopyButton"
            property bool copied: false
            readonly property color _run: NRThemeManager.safetyRun
            anchors.horizontalCenter: parent.horizontalCenter
            implicitWidth: 100
            implicitHeight: 30
            width: Math.min(implicitWidth, parent.width)
            height: implicitHeight
            radius: 6
            border.width: 1
            color: copied ? Qt.rgba(_run.r, _run.g, _run.b, 0.15)
                 : (copyMouse.pressed || copyMouse.containsMouse) ? NRThemeManager.border
                 : NRThemeManager.surfaceHover
            border.color: copied ? NRThemeManager.safetyRun : NRThemeManager.border
            Accessible.role: Accessible.Button
            Accessible.name: copyLabel.text
            Accessible.onPressAction: root._copy()

            Text {
                id: copyLabel
                objectName: "badgeCopyLabel"
                anchors.centerIn: parent
                width: parent.width - 8
                horizontalAlignment: Text.AlignHCenter
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 6
                text: copyButton.copied ? qsTr("Copied!") : qsTr("Copy ID")
                color: copyButton.copied ? NRThemeManager.safetyRun : NRThemeManager.textPrimary
                font.pixelSize: 12
                font.weight: Font.Medium
            }

            MouseArea {
                id: copyMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: root._copy()
            }
        }
    }
}

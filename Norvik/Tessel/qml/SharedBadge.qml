import QtQuick
import QtQuick.Controls
import Norvik.Ui

// A row that belongs to another organisation through a device share.
Rectangle {
    id: root

    property string organization: ""
    property string kind: "from"
    readonly property string _org: organization !== "" ? organization : qsTr("다른 조직")
    readonly property color _tone: NRThemeManager.safetyInfo

    implicitHeight: 20
    implicitWidth: label.implicitWidth + 12
    radius: 10
    color: Qt.rgba(_tone.r, _tone.g, _tone.b, 0.10)
    border.width: 1
    border.color: Qt.rgba(_tone.r, _tone.g, _tone.b, 0.20)

    Accessible.role: Accessible.StaticText
    Accessible.name: label.text

    Text {
        id: label
        objectName: "sharedBadgeLabel"
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        textFormat: Text.PlainText
        text: root.kind === "by" ? qsTr("공유 · %1").arg(root._org) : qsTr("공유됨 · %1").arg(root._org)
        color: root._tone
        font.family: NRThemeManager.fontFamily
        font.pixelSize: 12
        font.weight: Font.Medium
    }

    HoverHandler {
        id: hover
    }

    // Only an elided name needs the whole of it spelled out.
    NRToolTip {
        objectName: "badgeTip"
        visible: hover.hovered && label.truncated
        text: label.text
    }
}

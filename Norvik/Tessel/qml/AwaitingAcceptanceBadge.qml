import QtQuick
import QtQuick.Controls
import Norvik.Ui

// A claimed device that the person at the PC has not accepted yet.
Rectangle {
    id: root

    readonly property color _tone: NRThemeManager.safetyWarning

    implicitHeight: 20
    implicitWidth: label.implicitWidth + 12
    radius: 10
    color: Qt.rgba(_tone.r, _tone.g, _tone.b, 0.10)
    border.width: 1
    border.color: Qt.rgba(_tone.r, _tone.g, _tone.b, 0.20)

    Accessible.role: Accessible.StaticText
    Accessible.name: label.text
    Accessible.description: hint.text

    Text {
        id: label
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        text: qsTr("PC에서 수락 대기")
        color: root._tone
        font.family: NRThemeManager.fontFamily
        font.pixelSize: 12
        font.weight: Font.Medium
    }

    Text {
        id: hint
        visible: false
        text: qsTr("PC 앞의 사람이 이 조직의 추가 요청을 수락해야 연결할 수 있습니다.")
    }

    HoverHandler {
        id: hover
    }

    NRToolTip {
        objectName: "badgeTip"
        visible: hover.hovered
        text: hint.text
    }
}

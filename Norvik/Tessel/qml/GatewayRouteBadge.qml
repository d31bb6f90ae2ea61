import QtQuick
import QtQuick.Controls
import Norvik.Ui

// Which way the server reaches the device for a gateway connection.
Rectangle {
    id: root

    property string route: ""
    readonly property bool _direct: route === "direct"
    readonly property color _tone: _direct ? NRThemeManager.safetyRun : NRThemeManager.safetyInfo
    readonly property string hint: _direct ? qsTr("서버가 이 PC에 바로 연결합니다")
                                           : qsTr("이 PC에 설치된 Norvik Tessel 앱을 거쳐 연결합니다")

    visible: route === "direct" || route === "tunnel"
    implicitWidth: label.implicitWidth + 10
    implicitHeight: label.implicitHeight + 4
    radius: 3
    color: Qt.rgba(_tone.r, _tone.g, _tone.b, 0.12)
    border.width: 1
    border.color: Qt.rgba(_tone.r, _tone.g, _tone.b, 0.3)

    Accessible.role: Accessible.StaticText
    Accessible.name: label.text + ", " + hint

    Text {
        id: label
        anchors.centerIn: parent
        text: root._direct ? qsTr("직접") : qsTr("터널")
        color: root._tone
        font.family: NRThemeManager.fontFamily
        font.pixelSize: 12
        font.weight: Font.DemiBold
    }

    HoverHandler {
        id: hover
    }

    NRToolTip {
        objectName: "badgeTip"
        visible: hover.hovered
        text: root.hint
    }
}

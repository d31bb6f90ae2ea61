import QtQuick

// A session row that is a gateway tunnel of a console viewer, by protocol.
Rectangle {
    id: root

    property string protocol: ""
    readonly property string _label: protocol === "rdp" ? "RDP"
                                   : protocol === "vnc" ? "VNC"
                                   : protocol === "ssh" ? "SSH"
                                   : protocol === "telnet" ? "Telnet"
                                   : protocol.toUpperCase()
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
        anchors.centerIn: parent
        textFormat: Text.PlainText
        text: qsTr("%1 게이트웨이").arg(root._label)
        color: root._tone
        font.family: NRThemeManager.fontFamily
        font.pixelSize: 12
        font.weight: Font.Medium
    }
}

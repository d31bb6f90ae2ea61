import QtQuick

// A device's operating-system picture and, through osLabel(), its short
// name. Windows 10 and 11 share a name; the version tells them apart.
Item {
    id: root

    property string osName: ""
    property string osVersion: ""
    property int iconSize: 24

    implicitWidth: iconSize
    implicitHeight: iconSize

    Accessible.role: Accessible.Graphic
    Accessible.name: osLabel()

    // "11", "11.x", or a build of 22000 and up (how Windows 11 reports
    // itself as 10.0.x). A build such as 10.0.19045.3110 merely contains
    // "11" and stays Windows 10.
    function _isWindows11(version) {
        const v = version || ""
        if (v === "11" || v.startsWith("11."))
            return true
        const fields = v.split(".")
        return fields.length >= 3 && /^[0-9]+$/.test(fields[2]) && parseInt(fields[2], 10) >= 22000
    }

    function _resolveIcon() {
        const name = (osName || "").toLowerCase()
        const base = "qrc:/resources/icons/os/"
        if (name.indexOf("windows") >= 0)
            return base + (_isWindows11(osVersion) ? "windows11.svg" : "windows10.svg")
        if (name.indexOf("mac") >= 0 || name.indexOf("darwin") >= 0)
            return base + "macos.svg"
        if (name.indexOf("ubuntu") >= 0)
            return base + "ubuntu.svg"
        if (name.indexOf("linux") >= 0)
            return base + "linux.svg"
        return base + "generic.svg"
    }

    function osLabel() {
        const raw = osName || ""
        const name = raw.toLowerCase()
        const version = osVersion || ""
        if (name.indexOf("windows") >= 0) {
            if (_isWindows11(version))
                return "Windows 11"
            return version.indexOf("10") >= 0 ? "Windows 10" : "Windows"
        }
        if (name.indexOf("mac") >= 0 || name.indexOf("darwin") >= 0)
            return version === "" ? "macOS" : "macOS " + version.split(".").slice(0, 2).join(".")
        if (name.indexOf("ubuntu") >= 0)
            return "Ubuntu"
        if (name.indexOf("linux") >= 0)
            return "Linux"
        if (raw === "")
            return qsTr("Unknown")
        return raw.charAt(0).toUpperCase() + raw.slice(1)
    }

    Image {
        objectName: "osPicture"
        anchors.fill: parent
        source: root._resolveIcon()
        sourceSize: Qt.size(root.iconSize, root.iconSize)
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A navigation column for the console's window: the logo, the five
// management pages, direct connect, this PC's Connection ID and settings.
// Compact it shows glyphs only; expanded, labels too.
Rectangle {
    id: root

    property bool expanded: false
    readonly property var _nav: typeof navController !== "undefined" ? navController : null
    readonly property var _app: typeof tesselApp !== "undefined" ? tesselApp : null
    readonly property int _activePage: _nav ? _nav.currentPage : 1

    function toggle() {
        expanded = !expanded
    }

    function _go(page) {
        if (_nav)
            _nav.navigateTo(page)
    }

    width: expanded ? 192 : 48
    Behavior on width { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
    color: NRThemeManager.surface
    clip: true

    Rectangle {
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        width: 1
        color: NRThemeManager.border
    }

    // One row of the column: glyph, then the label while expanded.
    component Entry: Rectangle {
        id: entry
        property string glyph: ""
        property string label: ""
        property bool active: false
        property bool tinted: false
        property color glyphColor: NRThemeManager.textSecondary
        property bool medium: false
        property bool pointing: false
        property bool showTip: false
        property bool showLabel: false
        readonly property bool hovered: entryMouse.containsMouse
        readonly property color _red: NRThemeManager.norvikRed
        signal activated()

        Layout.fillWidth: true
        Layout.preferredHeight: 40
        radius: 6
        color: tinted ? Qt.rgba(_red.r, _red.g, _red.b, 0.10) : hovered ? NRThemeManager.surfaceHover : "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.onPressAction: entry.activated()

        Rectangle {
            objectName: "indicator"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: 2
            height: 20
            radius: 1
            color: NRThemeManager.norvikRed
            visible: entry.active
        }

        Row {
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            Text {
                objectName: "glyph"
                text: entry.glyph
                color: entry.glyphColor
                font.pixelSize: 16
            }
            Text {
                objectName: "label"
                visible: entry.showLabel
                text: entry.label
                color: NRThemeManager.textPrimary
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 13
                font.weight: entry.medium ? Font.Medium : Font.Normal
            }
        }

        MouseArea {
            id: entryMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: entry.pointing ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: entry.activated()
        }

        ToolTip {
            visible: entry.showTip && entry.hovered
            delay: 300
            x: entry.width + 4
            y: (entry.height - height) / 2
            contentItem: Text {
                text: entry.label
                textFormat: Text.PlainText
                color: NRThemeManager.textPrimary
                font.family: NRThemeManager.fontFamily
                font.pixelSize: 12
            }
            background: Rectangle {
                color: NRThemeManager.surface
                border.width: 1
                border.color: NRThemeManager.border
                radius: 4
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 4
        spacing: 2

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            Image {
                objectName: "sidebarLogo"
                anchors.centerIn: parent
                visible: root.expanded
                width: 120
                height: 32
                sourceSize.width: 120
                sourceSize.height: 32
                fillMode: Image.PreserveAspectFit
                source: "qrc:/resources/icons/logo-dark.svg"
            }
            Image {
                objectName: "sidebarIcon"
                anchors.centerIn: parent
                visible: !root.expanded
                width: 28
                height: 28
                sourceSize.width: 28
                sourceSize.height: 28
                fillMode: Image.PreserveAspectFit
                source: "qrc:/resources/icons/favicon.ico"
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: NRThemeManager.border
        }

        Repeater {
            model: [
                { glyph: "\u2302", label: qsTr("Dashboard"), page: 1 },
                { glyph: "\u2637", label: qsTr("Devices"), page: 2 },
                { glyph: "\u25B6", label: qsTr("Sessions"), page: 4 },
                { glyph: "\u263A", label: qsTr("Users"), page: 6 },
                { glyph: "\u2630", label: qsTr("Audit Logs"), page: 7 }
            ]
            Entry {
                required property var modelData
                objectName: "navEntry" + modelData.page
                glyph: modelData.glyph
                label: modelData.label
                active: root._activePage === modelData.page
                tinted: active
                glyphColor: active ? NRThemeManager.norvikRed : NRThemeManager.textSecondary
                pointing: true
                showLabel: root.expanded
                showTip: !root.expanded
                onActivated: root._go(modelData.page)
            }
        }

        Item { Layout.fillHeight: true }

        Entry {
            objectName: "directConnectEntry"
            glyph: "\u260D"
            label: qsTr("Direct Connect")
            glyphColor: NRThemeManager.norvikRed
            medium: true
            showLabel: root.expanded
            onActivated: directConnectDialog.show()
        }

        ConnectionIdBadge {
            objectName: "sidebarIdBadge"
            Layout.fillWidth: true
            connectionId: root._app ? root._app.connectionId : ""
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: NRThemeManager.border
        }

        Entry {
            objectName: "settingsEntry"
            glyph: "\u2699"
            label: qsTr("Settings")
            active: root._activePage === 8
            glyphColor: active ? NRThemeManager.norvikRed : NRThemeManager.textSecondary
            showLabel: root.expanded
            onActivated: root._go(8)
        }
    }
}

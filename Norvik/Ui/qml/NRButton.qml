import QtQuick
import QtQuick.Templates as T
import "NRIcons.js" as NRIcons

// The themed push button: four variants, an optional picture and a busy
// state. It reacts to the pointer only; keys do not press it.
T.Control {
    id: root

    property string text: ""
    property url icon: ""
    property string iconGlyph: ""
    property string variant: "primary"
    property bool loading: false
    property bool compact: false

    signal clicked()

    readonly property bool _isHovered: mouseArea.containsMouse
    readonly property bool _isPressed: mouseArea.pressed
    readonly property bool _interactive: enabled && !loading

    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null
    // Unknown variants are drawn as the primary button.
    readonly property string _kind: ["primary", "secondary", "danger", "ghost"].indexOf(variant) >= 0
                                    ? variant : "primary"
    readonly property color _restingFill: !_theme ? "transparent"
        : _kind === "secondary" ? _theme.surface
        : _kind === "danger" ? _theme.safetyStop
        : _kind === "ghost" ? "transparent"
        : _theme.norvikRed
    readonly property color _hoverFill: !_theme ? "transparent"
        : _kind === "secondary" || _kind === "ghost" ? _theme.surfaceHover
        : _kind === "danger" ? Qt.lighter(_theme.safetyStop, 1.15)
        : _theme.norvikRedLight
    readonly property color _pressedFill: !_theme ? "transparent"
        : _kind === "secondary" || _kind === "ghost" ? _theme.surface
        : _kind === "danger" ? Qt.darker(_theme.safetyStop, 1.15)
        : Qt.darker(_theme.norvikRed, 1.15)
    readonly property color _contentColor: !_theme ? "transparent"
        : _kind === "secondary" ? _theme.textPrimary
        : _kind === "ghost" ? _theme.textSecondary
        : "#FFFFFF"

    implicitHeight: compact ? 28 : 36
    implicitWidth: contentRow.implicitWidth + (compact ? 16 : 24)
    padding: 0
    focusPolicy: Qt.StrongFocus
    opacity: enabled ? 1.0 : 0.5

    // A Control reports no role of its own to assistive technology, whatever
    // it is given; its mouse area stands for it as the button.
    Accessible.ignored: true

    background: Rectangle {
        objectName: "buttonBackground"
        radius: 6
        border.width: root._kind === "secondary" ? 1 : 0
        border.color: root._theme ? root._theme.border : "transparent"
        color: !root._interactive ? root._restingFill
             : root._isPressed ? root._pressedFill
             : root._isHovered ? root._hoverFill
             : root._restingFill
        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutQuad } }
    }

    // A row set directly as the content item would be stretched to the full
    // width; inside a plain item it stays centred.
    contentItem: Item {
        Row {
            id: contentRow
            anchors.centerIn: parent
            spacing: 6

            NRLoadingSpinner {
                objectName: "buttonSpinner"
                anchors.verticalCenter: parent.verticalCenter
                visible: root.loading
                size: root.compact ? 14 : 16
                color: root._contentColor
            }
            Text {
                objectName: "buttonGlyph"
                anchors.verticalCenter: parent.verticalCenter
                visible: root.iconGlyph !== "" && !root.loading
                text: NRIcons.glyph(root.iconGlyph)
                textFormat: Text.PlainText
                font.family: root._theme ? root._theme.iconFontFamily : ""
                font.pixelSize: root.compact ? 14 : 16
                color: root._contentColor
                Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutQuad } }
            }
            Image {
                objectName: "buttonIcon"
                anchors.verticalCenter: parent.verticalCenter
                visible: root.icon.toString() !== "" && !root.loading
                source: root.icon
                width: root.compact ? 14 : 16
                height: width
                sourceSize.width: width
                sourceSize.height: height
            }
            Text {
                objectName: "buttonLabel"
                anchors.verticalCenter: parent.verticalCenter
                visible: root.text !== ""
                text: root.text
                textFormat: Text.PlainText
                font.family: root._theme ? root._theme.fontFamily : ""
                font.weight: Font.Medium
                font.pixelSize: root.compact ? 12 : 14
                color: root._contentColor
                Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutQuad } }
            }
        }
    }

    MouseArea {
        id: mouseArea
        objectName: "buttonMouseArea"
        Accessible.role: Accessible.Button
        Accessible.name: root.text
        Accessible.onPressAction: if (root._interactive) root.clicked()
        anchors.fill: parent
        z: 1
        hoverEnabled: true
        cursorShape: root._interactive ? Qt.PointingHandCursor : Qt.ArrowCursor
        // The area takes the press, so the click focus is given here.
        onPressed: root.forceActiveFocus(Qt.MouseFocusReason)
        onClicked: if (root._interactive) root.clicked()
    }

    Rectangle {
        objectName: "buttonFocusRing"
        anchors.fill: parent
        anchors.margins: -2
        radius: 8
        color: "transparent"
        border.width: 2
        border.color: root._theme ? root._theme.norvikRed : "transparent"
        visible: root.activeFocus
    }
}

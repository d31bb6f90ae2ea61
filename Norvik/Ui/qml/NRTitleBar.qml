import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The title bar a frameless window draws for itself: logo, optional title,
// language and theme switches and the window buttons. A drag on it moves the
// window; it tells the window's frameless helper its height, where its
// controls lie and where the maximize button is.
Item {
    id: root

    property string title: ""
    property bool showMaximize: false
    property bool showFullscreen: false
    property bool showLanguage: true
    property bool showTheme: true
    property var frameless: null
    property var windowObj: null

    property bool _windowActive: true

    readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null
    readonly property var _i18n: typeof NRI18n !== "undefined" ? NRI18n : null
    readonly property var _effect: typeof NRWindowEffect !== "undefined" ? NRWindowEffect : null
    readonly property bool _maximized: !!windowObj && windowObj.visibility === Window.Maximized
    readonly property bool _fullscreen: !!frameless && frameless.fullscreen
    readonly property string _languageLabel: _i18n ? _i18n.languageShortLabel(_i18n.language) : ""

    function _switchLanguage() {
        if (_i18n)
            _i18n.switchLanguage(_i18n.language === "ko" ? "en" : "ko")
    }
    function _close() {
        if (windowObj) {
            if (_effect)
                _effect.animateOut(windowObj)
            else
                windowObj.close()
        } else if (frameless) {
            frameless.closeWindow()
        }
    }
    function _reportHeight() {
        if (frameless)
            frameless.titleBarHeight = implicitHeight
    }
    function _syncControls() {
        if (frameless && windowObj)
            controlsTimer.restart()
    }
    function _syncMaximize() {
        if (!frameless)
            return
        if (!maximizeButton.visible) {
            frameless.maximizeButtonRect = Qt.rect(0, 0, 0, 0)
            return
        }
        maximizeTimer.restart()
    }
    // An item's top-left relative to the window, as the helper takes it.
    function _inWindow(item) {
        const p = item.mapToGlobal(0, 0)
        return Qt.point(p.x - (windowObj ? windowObj.x : 0), p.y - (windowObj ? windowObj.y : 0))
    }

    implicitHeight: 44
    implicitWidth: parent ? parent.width : 800
    opacity: _windowActive ? 1.0 : 0.7
    Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }

    Accessible.role: Accessible.TitleBar
    Accessible.name: title !== "" ? title : qsTr("Title bar")

    onImplicitHeightChanged: _reportHeight()
    onFramelessChanged: if (frameless) _windowActive = frameless.windowActive
    Component.onCompleted: {
        _reportHeight()
        if (frameless)
            _windowActive = frameless.windowActive
        else if (windowObj)
            _windowActive = windowObj.active
    }

    Connections {
        target: root.frameless
        ignoreUnknownSignals: true
        function onWindowActiveChanged() { root._windowActive = root.frameless ? root.frameless.windowActive : true }
    }
    Connections {
        target: root.windowObj
        ignoreUnknownSignals: true
        function onXChanged() { root._syncMaximize() }
        function onYChanged() { root._syncMaximize() }
        function onWidthChanged() { root._syncMaximize() }
        function onHeightChanged() { root._syncMaximize() }
    }

    Timer {
        id: controlsTimer
        objectName: "controlsTimer"
        interval: 250
        onTriggered: {
            if (!root.frameless || !controlsAnchor.visible)
                return
            const p = root._inWindow(controlsAnchor)
            if (p.x > 0 && p.y >= 0)
                root.frameless.controlsRect = Qt.rect(p.x, 0, root.width - p.x, root.implicitHeight)
        }
    }
    Timer {
        id: maximizeTimer
        objectName: "maximizeTimer"
        interval: 50
        onTriggered: {
            if (!root.frameless || !maximizeButton.visible)
                return
            const p = root._inWindow(maximizeButton)
            if (p.x > 0 && p.y > 0)
                root.frameless.maximizeButtonRect = Qt.rect(p.x, p.y, maximizeButton.width, maximizeButton.height)
        }
    }

    Rectangle {
        objectName: "titleBarBackground"
        anchors.fill: parent
        color: root._theme ? root._theme.surface : "transparent"

        Rectangle {
            objectName: "titleBarSeparator"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: !root._theme ? "transparent"
                 : root._windowActive ? root._theme.borderActive : root._theme.borderInactive
            Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
        }
    }

    MouseArea {
        id: dragArea
        objectName: "dragArea"
        anchors.fill: parent
        z: -1
        hoverEnabled: false
        onPressed: (mouse) => {
            if (!root.frameless)
                return
            const p = mapToGlobal(mouse.x, mouse.y)
            root.frameless.startDrag(p.x, p.y)
        }
        onPositionChanged: (mouse) => {
            if (!root.frameless)
                return
            const p = mapToGlobal(mouse.x, mouse.y)
            root.frameless.updateDrag(p.x, p.y)
        }
        onReleased: if (root.frameless) root.frameless.endDrag()
        onDoubleClicked: if (root.showMaximize && root.frameless) root.frameless.toggleMaximize()
    }

    component TitleBarButton: Item {
        id: button

        property string tooltip: ""
        property string accessibleName: ""
        property bool isClose: false
        property bool hovered: buttonArea.containsMouse
        signal clicked()

        // Inline components do not see the file's ids.
        readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null

        width: 36
        height: 36
        Layout.preferredWidth: width
        Layout.preferredHeight: height
        Layout.alignment: Qt.AlignVCenter
        activeFocusOnTab: true

        Accessible.role: Accessible.Button
        Accessible.name: accessibleName !== "" ? accessibleName : tooltip
        Accessible.description: tooltip
        Accessible.onPressAction: clicked()

        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                button.clicked()
                event.accepted = true
            }
        }

        Rectangle {
            objectName: "buttonBackground"
            anchors.fill: parent
            radius: 6
            color: !button._theme || !(button.hovered || button.activeFocus) ? "transparent"
                 : button.isClose ? button._theme.norvikRed : button._theme.surfaceHover
            border.width: button.activeFocus ? 1 : 0
            border.color: button._theme ? button._theme.norvikRed : "transparent"
            Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.OutQuad } }
        }

        MouseArea {
            id: buttonArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: button.clicked()
        }

        ToolTip {
            id: tip
            visible: button.hovered && button.tooltip !== ""
            delay: 500
            text: button.tooltip
            contentItem: Text {
                text: tip.text
                textFormat: Text.PlainText
                color: button._theme ? button._theme.textPrimary : "transparent"
                font.family: button._theme ? button._theme.fontFamily : ""
                font.pixelSize: 12
            }
            background: Rectangle {
                color: button._theme ? button._theme.surface : "transparent"
                border.width: 1
                border.color: button._theme ? button._theme.border : "transparent"
                radius: 4
            }
        }
    }

    // A 12 x 12 line drawing in the button's middle, in the secondary text colour.
    component ButtonIcon: Canvas {
        id: icon
        // "minimize", "maximize", "restore", "fullscreen" or "close".
        property string kind: ""
        readonly property var _theme: typeof NRThemeManager !== "undefined" ? NRThemeManager : null
        property color ink: icon._theme ? icon._theme.textSecondary : "transparent"

        function line(ctx, points) {
            ctx.beginPath()
            ctx.moveTo(points[0], points[1])
            for (let i = 2; i < points.length; i += 2)
                ctx.lineTo(points[i], points[i + 1])
            ctx.stroke()
        }

        width: 12
        height: 12
        anchors.centerIn: parent
        onInkChanged: requestPaint()
        onKindChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.clearRect(0, 0, width, height)
            ctx.strokeStyle = ink
            ctx.lineWidth = 1.5
            ctx.lineCap = "round"
            ctx.lineJoin = kind === "minimize" || kind === "close" ? "miter" : "round"
            switch (kind) {
            case "minimize":
                line(ctx, [1, 6, 11, 6])
                break
            case "maximize":
                ctx.strokeRect(1, 1, 10, 10)
                break
            case "restore":
                ctx.strokeRect(3, 1, 8, 8)
                ctx.strokeRect(1, 3, 8, 8)
                break
            case "fullscreen":
                line(ctx, [1, 4, 1, 1, 4, 1])
                line(ctx, [8, 1, 11, 1, 11, 4])
                line(ctx, [1, 8, 1, 11, 4, 11])
                line(ctx, [8, 11, 11, 11, 11, 8])
                break
            case "close":
                line(ctx, [1, 1, 11, 11])
                line(ctx, [11, 1, 1, 11])
                break
            }
        }
        Connections {
            target: icon._theme
            function onThemeChanged() { icon.requestPaint() }
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 8
        spacing: 0

        Image {
            objectName: "titleBarLogo"
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredWidth: 100
            Layout.preferredHeight: 22
            sourceSize.width: 100
            sourceSize.height: 22
            fillMode: Image.PreserveAspectFit
            smooth: true
            antialiasing: true
            source: root._theme && root._theme.darkMode ? "qrc:/Norvik/Ui/resources/logo/logo-norvik-dark.svg"
                                                        : "qrc:/Norvik/Ui/resources/logo/logo-norvik-light.svg"
        }
        Item { objectName: "leftFiller"; Layout.fillWidth: true }
        Text {
            objectName: "titleText"
            Layout.alignment: Qt.AlignVCenter
            visible: root.title !== ""
            text: root.title
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: root._theme ? root._theme.textSecondary : "transparent"
            font.family: root._theme ? root._theme.fontFamily : ""
            font.pixelSize: 13
            font.weight: Font.Normal
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item { objectName: "rightFiller"; Layout.fillWidth: true }

        Item {
            id: controlsAnchor
            objectName: "controlsAnchor"
            Layout.preferredWidth: 0
            Layout.preferredHeight: 0
            onXChanged: root._syncControls()
            Component.onCompleted: root._syncControls()
        }

        TitleBarButton {
            id: languageButton
            objectName: "languageButton"
            width: 38
            visible: root.showLanguage
            tooltip: qsTr("Switch Language")
            accessibleName: qsTr("Switch language") + " (" + root._languageLabel + ")"
            onClicked: root._switchLanguage()

            Text {
                objectName: "languageLabel"
                anchors.centerIn: parent
                text: root._languageLabel
                textFormat: Text.PlainText
                color: root._theme ? root._theme.textSecondary : "transparent"
                font.family: root._theme ? root._theme.monoFontFamily : ""
                font.pixelSize: 12
                font.weight: Font.Medium
            }
        }

        NRThemeToggle {
            objectName: "themeToggle"
            Layout.alignment: Qt.AlignVCenter
            visible: root.showTheme
        }

        Item { Layout.preferredWidth: 8 }

        TitleBarButton {
            id: minimizeButton
            objectName: "minimizeButton"
            tooltip: qsTr("Minimize")
            accessibleName: qsTr("Minimize")
            onClicked: if (root.frameless) root.frameless.minimize()

            ButtonIcon {
                objectName: "minimizeIcon"
                kind: "minimize"
            }
        }

        TitleBarButton {
            id: maximizeButton
            objectName: "maximizeButton"
            visible: root.showMaximize && !root._fullscreen
            tooltip: root._maximized ? qsTr("Restore") : qsTr("Maximize")
            accessibleName: root._maximized ? qsTr("Restore window") : qsTr("Maximize window")
            onClicked: if (root.frameless) root.frameless.toggleMaximize()
            onVisibleChanged: root._syncMaximize()
            onXChanged: root._syncMaximize()
            onYChanged: root._syncMaximize()
            onWidthChanged: root._syncMaximize()
            onHeightChanged: root._syncMaximize()
            Component.onCompleted: root._syncMaximize()

            ButtonIcon {
                objectName: "maximizeIcon"
                kind: root._maximized ? "restore" : "maximize"
            }
        }

        TitleBarButton {
            objectName: "fullscreenButton"
            visible: root.showFullscreen
            tooltip: root._fullscreen ? qsTr("Exit Fullscreen") : qsTr("Enter Fullscreen")
            accessibleName: root._fullscreen ? qsTr("Exit fullscreen") : qsTr("Enter fullscreen")
            onClicked: if (root.frameless) root.frameless.toggleFullscreen()

            ButtonIcon {
                objectName: "fullscreenIcon"
                kind: "fullscreen"
            }
        }

        TitleBarButton {
            id: closeButton
            objectName: "closeButton"
            isClose: true
            tooltip: qsTr("Close")
            accessibleName: qsTr("Close window")
            onClicked: root._close()

            ButtonIcon {
                objectName: "closeIcon"
                kind: "close"
                ink: closeButton.hovered ? "#FFFFFF" : root._theme ? root._theme.textSecondary : "transparent"
            }
        }
    }
}

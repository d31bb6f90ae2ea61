import QtQuick
import QtQuick.Window

// Phone, tablet and desktop classes of the screen the item is shown on, by
// its width (Material's compact, medium and expanded windows) and by its
// shorter side, which stays put when a device is turned. Sizes are in
// density-independent pixels of 1/160 inch.
Item {
    id: root

    readonly property real _dpi: Screen.pixelDensity * 25.4
    // A screen of unknown physical size reports no density, or an infinite
    // one where the size is given as zero; either way the logical pixels are
    // taken as they are.
    readonly property real _scale: _dpi > 0 && isFinite(_dpi) ? _dpi / 160.0 : 1.0
    readonly property real widthDp: Screen.width / _scale
    readonly property real heightDp: Screen.height / _scale

    readonly property bool isPhone: widthDp < 600
    readonly property bool isTablet: widthDp >= 600 && widthDp < 1200
    readonly property bool isDesktop: widthDp >= 1200
    readonly property string sizeClass: isPhone ? "compact" : isTablet ? "medium" : "expanded"

    readonly property real shortestDp: Math.min(widthDp, heightDp)
    readonly property bool isLandscape: Screen.width > Screen.height
    readonly property bool isPhoneClass: shortestDp < 600
    readonly property bool isTabletClass: shortestDp >= 600 && shortestDp < 1200
    readonly property bool isDesktopClass: shortestDp >= 1200
}

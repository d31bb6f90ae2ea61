.pragma library

// Icon names and their code points in the "lucide" icon font (private-use
// area). The font is installed on the machine, not shipped with the program:
// where it is missing the glyphs have nothing to draw them.
var codePoints = Object.freeze({
    "activity": 0xE038,
    "arrow-left": 0xE048,
    "check": 0xE06C,
    "check-circle": 0xE07C,
    "chevron-down": 0xE06D,
    "chevron-right": 0xE06F,
    "circle": 0xE076,
    "circle-alert": 0xE077,
    "circle-check": 0xE226,
    "circle-x": 0xE084,
    "clipboard": 0xE085,
    "clipboard-paste": 0xE3E8,
    "clock": 0xE087,
    "copy": 0xE09E,
    "cpu": 0xE0A9,
    "disc": 0xE0AF,
    "download": 0xE0B2,
    "eye": 0xE0BA,
    "file": 0xE0C0,
    "filter": 0xE0DC,
    "folder": 0xE0D7,
    "hard-drive": 0xE0ED,
    "house": 0xE0F5,
    "info": 0xE0F9,
    "keyboard": 0xE284,
    "layout-grid": 0xE0FF,
    "link": 0xE102,
    "link-2": 0xE103,
    "loader": 0xE109,
    "lock": 0xE10B,
    "log-in": 0xE10D,
    "log-out": 0xE10E,
    "message-square": 0xE117,
    "minus": 0xE11C,
    "monitor": 0xE11D,
    "monitor-off": 0xE1DC,
    "more-vertical": 0xE0B7,
    "pause": 0xE12E,
    "phone": 0xE133,
    "phone-off": 0xE138,
    "play": 0xE13C,
    "plus": 0xE13D,
    "power": 0xE140,
    "refresh-cw": 0xE145,
    "rotate-cw": 0xE149,
    "scroll-text": 0xE45F,
    "search": 0xE151,
    "server": 0xE153,
    "settings": 0xE154,
    "shield": 0xE158,
    "smartphone": 0xE163,
    "square-pen": 0xE172,
    "square-terminal": 0xE20A,
    "star": 0xE176,
    "terminal": 0xE181,
    "trash-2": 0xE18E,
    "triangle-alert": 0xE193,
    "upload": 0xE19E,
    "user": 0xE19F,
    "users": 0xE1A4,
    "wifi": 0xE1AE,
    "wifi-off": 0xE1AF,
    "x": 0xE1B2,
    "x-circle": 0xE084,
    "zap": 0xE1B4
});

// The one-character glyph of an icon name, or "" for a name not in the table.
// The lookup is exact: no case folding, no trimming, and names inherited from
// Object.prototype ("toString") are not icons.
function glyph(name) {
    if (typeof name !== "string"
            || !Object.prototype.hasOwnProperty.call(codePoints, name))
        return "";
    return String.fromCharCode(codePoints[name]);
}

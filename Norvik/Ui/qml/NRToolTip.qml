import QtQuick
import QtQuick.Controls

// The tool tip of every screen: the style's tool tip whose text is always
// plain. What a tool tip shows often comes from outside (a host name, an
// organisation's name, a server's date text), and the style's own text reads
// anything that looks like markup as rich text: tags laid out, entities
// decoded, pictures fetched from any address. The program also makes this the
// shared tool tip behind the attached ToolTip properties (see
// Norvik::Ui::installPlainToolTips), so an attached tool tip is plain too.
ToolTip {
    id: tip

    contentItem: Text {
        objectName: "toolTipText"
        text: tip.text
        textFormat: Text.PlainText
        font: tip.font
        wrapMode: Text.Wrap
        color: tip.palette.toolTipText
    }
}

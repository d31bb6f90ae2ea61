import QtQuick

// The framed input box of the sign-in surfaces: a 1 px border that turns into
// a 1.5 px accent while its field has the keys.
Rectangle {
    id: box

    property alias field: input
    property int leftInset: 12
    property int rightInset: 12
    // The dialog changes colour over 150 ms at a constant rate; the page and
    // the settings screen over 200 ms, out-cubic.
    property int colorDuration: 150
    property int colorEasing: Easing.Linear
    property bool invalid: false
    property string fieldName: ""
    property string placeholder: ""
    property string accessibleName: ""
    property string accessibleDescription: ""
    property bool fieldEnabled: true
    property int echoMode: TextInput.Normal
    signal accepted()
    signal textEdited()

    width: parent ? parent.width : 0
    height: 40
    radius: 6
    color: NRThemeManager.pageBg
    border.width: input.activeFocus || invalid ? 1.5 : 1
    border.color: invalid ? NRThemeManager.safetyStop
                          : input.activeFocus ? NRThemeManager.norvikRed : NRThemeManager.border
    Behavior on border.color { ColorAnimation { duration: box.colorDuration; easing.type: box.colorEasing } }

    // A plain TextInput rather than the toolkit's TextField: a TextField in
    // password mode withholds its accessible name, so a screen reader could
    // not say which field has the keys. The role still tells a password
    // field apart (its echo mode).
    TextInput {
        id: input
        readonly property string placeholderText: box.placeholder
        anchors.fill: parent
        anchors.leftMargin: box.leftInset
        anchors.rightMargin: box.rightInset
        verticalAlignment: TextInput.AlignVCenter
        clip: true
        font.family: NRThemeManager.fontFamily
        font.pixelSize: 14
        color: NRThemeManager.textPrimary
        selectionColor: NRThemeManager.norvikRed
        selectedTextColor: "#FFFFFF"
        selectByMouse: true
        activeFocusOnTab: true
        objectName: box.fieldName
        enabled: box.fieldEnabled
        echoMode: box.echoMode
        Accessible.role: Accessible.EditableText
        Accessible.name: box.accessibleName
        Accessible.description: box.accessibleDescription
        onAccepted: box.accepted()
        onTextEdited: box.textEdited()

        Text {
            objectName: "placeholder"
            anchors.fill: parent
            verticalAlignment: Text.AlignVCenter
            visible: input.text === "" && input.preeditText === ""
            text: input.placeholderText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: NRThemeManager.textMuted
            font: input.font
            Accessible.ignored: true
        }
    }
}

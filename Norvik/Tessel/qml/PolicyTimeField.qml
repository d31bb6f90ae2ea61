import QtQuick

// One end of the allowed hours. Only "" or a valid "HH:mm" reaches the
// policy: a typo would otherwise lift the restriction while the screen still
// shows hours. Other text stays on screen, framed as an error, unwritten.
PolicyTextField {
    id: field

    property alias key: model.key

    function _valid(value) {
        return /^(|([01][0-9]|2[0-3]):[0-5][0-9])$/.test(value)
    }

    invalid: !_valid(text)
    width: 70
    horizontalAlignment: TextInput.AlignHCenter

    PolicyControl {
        id: model
        fallback: ""
        onRebind: field.text = Qt.binding(function() { return String(model.value) })
    }

    text: String(model.value)
    onTextEdited: if (_valid(text)) model.write(text)
}

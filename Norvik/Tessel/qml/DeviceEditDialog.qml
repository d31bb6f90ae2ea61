import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Alias and description of the device the detail object holds. The group is
// not the dialog's: a save leaves it as it is now.
Dialog {
    id: root

    property string _alias: ""
    property string _description: ""
    // What the fields held when they were last filled from the device: a
    // reload refills them only while the technician has not typed since.
    property string _filledAlias: ""
    property string _filledDescription: ""

    readonly property var _theme: NRThemeManager

    function loadDevice(id) {
        deviceDetail.load(id)
    }

    function _fill() {
        _alias = deviceDetail.displayName || ""
        _description = deviceDetail.description || ""
        _filledAlias = _alias
        _filledDescription = _description
    }

    modal: true
    width: 440
    padding: 0
    // Centred on whole pixels: at a half pixel the software renderer leaves
    // 1 px lines undrawn when their colour changes.
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0

    background: Rectangle {
        color: root._theme.surface
        border.width: 1
        border.color: root._theme.border
        radius: 12
    }

    onOpened: _fill()

    Connections {
        target: deviceDetail
        function onDataChanged() {
            if (root.visible && root._alias === root._filledAlias && root._description === root._filledDescription)
                root._fill()
        }
        function onSavedEdits(ok) {
            if (ok)
                root.close()
        }
    }

    contentItem: ColumnLayout {
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 12
            Layout.topMargin: 16
            Layout.bottomMargin: 12

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Text {
                    text: qsTr("장치 편집")
                    color: root._theme.textPrimary
                    font.family: root._theme.fontFamily
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }

                Text {
                    objectName: "editSubtitle"
                    Layout.fillWidth: true
                    text: deviceDetail.hostname + (deviceDetail.registrationType === "endpoint" ? " · endpoint" : "")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: root._theme.textMuted
                    font.family: root._theme.monoFontFamily
                    font.pixelSize: 12
                }
            }

            Button {
                id: closeButton
                objectName: "editCloseButton"
                flat: true
                text: "\u00D7"
                font.pixelSize: 20
                Accessible.name: qsTr("닫기")
                // A screen reader's press acts as a click (the toolkit's own
                // press does nothing); so for every button here.
                Accessible.onPressAction: if (closeButton.enabled) closeButton.clicked()
                contentItem: Text {
                    text: parent.text
                    font: parent.font
                    color: root._theme.textMuted
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Item {}
                onClicked: root.close()
            }
        }

        // Sized from the dialog itself: a line has no width of its own for
        // the layout to start from.
        Rectangle {
            objectName: "editSeparator"
            Layout.fillWidth: true
            Layout.preferredWidth: root.availableWidth - 32
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.preferredHeight: 1
            color: root._theme.border
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 16
            Layout.bottomMargin: 4
            spacing: 12

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4

                Text {
                    text: qsTr("호스트명 (읽기 전용)")
                    color: root._theme.textSecondary
                    font.pixelSize: 12
                }
                TextField {
                    objectName: "hostnameField"
                    Layout.fillWidth: true
                    readOnly: true
                    text: deviceDetail.hostname
                    color: root._theme.textMuted
                    font.family: root._theme.monoFontFamily
                    font.pixelSize: 12
                    Accessible.name: qsTr("호스트명 (읽기 전용)")
                    background: Rectangle {
                        color: root._theme.pageBg
                        border.width: 1
                        border.color: root._theme.border
                        radius: 6
                    }
                }
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: qsTr("호스트명은 에이전트가 보고한 값입니다. 수정할 수 없습니다.")
                    color: root._theme.textMuted
                    font.pixelSize: 12
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4

                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("별칭")
                        color: root._theme.textSecondary
                        font.pixelSize: 12
                    }
                    Text {
                        objectName: "aliasCounter"
                        text: aliasField.length + " / 50"
                        color: aliasField.length > 45 ? root._theme.safetyWarning : root._theme.textMuted
                        font.family: root._theme.monoFontFamily
                        font.pixelSize: 12
                    }
                }
                TextField {
                    id: aliasField
                    objectName: "aliasField"
                    Layout.fillWidth: true
                    placeholderText: qsTr("예: 회계팀 공용 PC")
                    placeholderTextColor: root._theme.textMuted
                    text: root._alias
                    maximumLength: 50
                    color: root._theme.textPrimary
                    font.family: root._theme.fontFamily
                    font.pixelSize: 12
                    Accessible.name: qsTr("별칭")
                    onTextChanged: root._alias = text
                    background: Rectangle {
                        color: root._theme.pageBg
                        border.width: 1
                        border.color: aliasField.activeFocus ? root._theme.norvikRed : root._theme.border
                        radius: 6
                    }
                }
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: qsTr("목록과 카드에 호스트명 대신 표시됩니다. 짧은 식별자를 권장합니다.")
                    color: root._theme.textMuted
                    font.pixelSize: 12
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4

                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("설명 / 비고")
                        color: root._theme.textSecondary
                        font.pixelSize: 12
                    }
                    Text {
                        objectName: "descCounter"
                        text: descField.length + " / 120"
                        color: descField.length > 108 ? root._theme.safetyWarning : root._theme.textMuted
                        font.family: root._theme.monoFontFamily
                        font.pixelSize: 12
                    }
                }
                ScrollView {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 70

                    TextArea {
                        id: descField
                        objectName: "descField"
                        placeholderText: qsTr("예: 관리 담당 홍길동 / 업무시간 외 접속 금지")
                        placeholderTextColor: root._theme.textMuted
                        text: root._description
                        wrapMode: TextEdit.Wrap
                        color: root._theme.textPrimary
                        font.family: root._theme.fontFamily
                        font.pixelSize: 12
                        Accessible.name: qsTr("설명 / 비고")
                        // Cut in place: assigning the text would end its binding
                        // to the edited value.
                        onTextChanged: {
                            if (length > 120) {
                                remove(120, length)
                                return
                            }
                            root._description = text
                        }
                        background: Rectangle {
                            color: root._theme.pageBg
                            border.width: 1
                            border.color: descField.activeFocus ? root._theme.norvikRed : root._theme.border
                            radius: 6
                        }
                    }
                }
            }
        }

        Text {
            objectName: "editErrorLine"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            visible: deviceDetail.errorMessage !== ""
            text: deviceDetail.errorMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root._theme.safetyStop
            font.pixelSize: 12
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 16
            Layout.bottomMargin: 18
            spacing: 8

            Item { Layout.fillWidth: true }

            Button {
                id: cancelButton
                objectName: "editCancelButton"
                text: qsTr("취소")
                Accessible.name: text
                Accessible.onPressAction: if (cancelButton.enabled) cancelButton.clicked()
                contentItem: Text {
                    text: parent.text
                    color: root._theme.textMuted
                    font.family: root._theme.fontFamily
                    font.pixelSize: 12
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    color: "transparent"
                    border.width: 1
                    border.color: root._theme.border
                    radius: 6
                }
                onClicked: root.close()
            }

            Button {
                id: saveButton
                objectName: "editSaveButton"
                enabled: !deviceDetail.loading
                text: deviceDetail.loading ? qsTr("저장 중…") : qsTr("저장")
                Accessible.name: text
                Accessible.onPressAction: if (saveButton.enabled) saveButton.clicked()
                contentItem: Text {
                    text: saveButton.text
                    color: saveButton.enabled ? "white" : root._theme.textMuted
                    font.family: root._theme.fontFamily
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    color: saveButton.enabled ? root._theme.norvikRed : root._theme.surfaceElevated
                    radius: 6
                }
                // The group is left out: a move made since the last load stays.
                onClicked: deviceDetail.saveEdits(root._alias, root._description)
            }
        }
    }
}

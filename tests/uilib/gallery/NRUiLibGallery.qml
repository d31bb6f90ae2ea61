import QtQuick
import Norvik.Ui

// The form, status and placeholder controls of Norvik.Ui in their states, for
// screenshots and for the UI driver. The controls translate nothing: the
// sample texts are the page's own, in the language the program is set to.
// What the controls report is written to the "events" line for the driver.
Rectangle {
    id: page
    width: 960
    height: 820
    color: NRThemeManager.pageBg

    readonly property bool korean: typeof NRI18n !== "undefined" && NRI18n.language === "ko"
    function t(en, ko) { return korean ? ko : en }

    property string events: ""
    function log(line) { events = line }

    property alias dropdown: dropdown
    property alias nameField: nameField
    property alias passwordField: passwordField
    property alias search: search

    Column {
        x: 20
        y: 16
        spacing: 16

        Row {
            spacing: 12
            Repeater {
                model: ["monitor", "monitor-off", "wifi", "wifi-off", "shield", "terminal", "keyboard", "user",
                        "users", "settings", "trash-2", "triangle-alert", "circle-check", "x-circle", "zap"]
                NRIcon { name: modelData; size: 22; width: 28; height: 28 }
            }
            NRIcon { name: "power"; size: 22; width: 28; height: 28; color: NRThemeManager.norvikRed }
        }

        Row {
            spacing: 8
            NRButton { iconGlyph: "plus"; text: page.t("New device", "새 장치") }
            NRButton { iconGlyph: "refresh-cw"; text: page.t("Refresh", "새로 고침"); variant: "secondary" }
            NRButton { iconGlyph: "trash-2"; text: page.t("Delete", "삭제"); variant: "danger" }
            NRButton { iconGlyph: "settings"; text: page.t("Settings", "설정"); variant: "ghost"; compact: true }
            NRButton { iconGlyph: "power"; compact: true; variant: "secondary" }
        }

        Row {
            spacing: 16
            NRTextField {
                id: nameField
                width: 220
                label: page.t("Device name", "장치 이름")
                placeholder: page.t("e.g. reception-pc", "예: 안내데스크-PC")
                required: true
                onTextChanged: page.log("text " + text)
            }
            NRTextField {
                id: passwordField
                width: 220
                label: page.t("Password", "비밀번호")
                type: "password"
                text: "hunter2"
            }
            NRTextField {
                width: 220
                label: page.t("Port", "포트")
                type: "number"
                text: "70000"
                errorText: page.t("Enter a port between 1 and 65535.", "1에서 65535 사이의 포트를 입력하세요.")
            }
            NRTextField {
                width: 200
                label: page.t("Connection ID", "연결 ID")
                readOnly: true
                text: "482 193 775"
            }
        }

        Row {
            spacing: 16
            NRSearchField {
                id: search
                placeholder: page.t("Search devices", "장치 검색")
                onSearchChanged: function(text) { page.log("search " + text) }
            }
            NRDropdown {
                id: dropdown
                placeholder: page.t("Operating system", "운영 체제")
                model: [
                    { label: "Windows 11", value: "win" },
                    { label: "Debian 12", value: "linux" },
                    { label: "macOS 14", value: "mac" },
                    { label: page.t("A label far too long to fit the face of the dropdown",
                                    "드롭다운 버튼에 다 들어가지 않는 아주 긴 이름의 항목"), value: "long" },
                ]
                onSelected: function(value) { page.log("selected " + value) }
            }
            NRButton {
                text: page.t("Beneath", "아래")
                variant: "secondary"
                onClicked: page.log("beneath clicked")
            }
        }

        Row {
            spacing: 8
            NRStatusBadge { status: "online" }
            NRStatusBadge { status: "offline" }
            NRStatusBadge { status: "warning" }
            NRStatusBadge { status: "info" }
            NRStatusBadge { status: "idle" }
            NRStatusBadge { status: "session" }
            NRStatusBadge { status: "updating" }
            NRStatusBadge { status: "online"; text: page.t("Connected", "연결됨") }
            NRStatusBadge { status: "offline"; text: "<b>markup</b> stays text" }
        }

        NRSkeleton { width: 600; rows: 3; columns: 4 }

        Row {
            spacing: 16
            NREmptyState {
                width: 300
                icon: "devices"
                title: page.t("No devices yet", "아직 장치가 없습니다")
                description: page.t("Devices appear here once they are claimed by your organisation.",
                                    "조직에 등록된 장치가 여기에 표시됩니다.")
                showAction: true
                actionText: page.t("Add device", "장치 추가")
                onActionClicked: page.log("action clicked")
            }
            NREmptyState {
                width: 300
                icon: "search"
                title: page.t("Nothing found", "검색 결과 없음")
                description: page.t("Try another name or address.", "다른 이름이나 주소로 찾아 보세요.")
            }
            Column {
                spacing: 8
                NREmptyState { width: 150; icon: "sessions" }
                NREmptyState { width: 150; icon: "users" }
            }
        }
    }

    Text {
        objectName: "events"
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.margins: 8
        text: "events: " + page.events
        textFormat: Text.PlainText
        color: NRThemeManager.textMuted
        font.family: NRThemeManager.fontFamily
        font.pixelSize: 12
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}

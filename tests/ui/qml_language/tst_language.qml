import QtQuick
import QtTest

// A live switch retranslates what is already loaded: a text of the catalogue,
// the application object's status line composed in code and the device
// detail's approval-mode label, each told once.
TestCase {
    id: testCase
    name: "Language"
    when: windowShown
    width: 320
    height: 80

    Text { id: label; text: qsTranslate("NRActionFailure", "Error") }

    SignalSpy { id: languageSpy; target: NRI18n; signalName: "languageChanged" }
    SignalSpy { id: statusSpy; target: tesselApp; signalName: "stateChanged" }
    SignalSpy { id: approvalSpy; target: deviceDetail; signalName: "approvalModeChanged" }

    function hasHangul(text) {
        return /[\uAC00-\uD7A3]/.test(text)
    }

    function test_liveSwitch() {
        // Nothing stored and the catalogue built in: Korean.
        compare(NRI18n.language, "ko")
        verify(hasHangul(label.text), label.text)
        const koreanStatus = tesselApp.statusText
        verify(hasHangul(koreanStatus), koreanStatus)

        verify(NRI18n.switchLanguage("en"))
        compare(NRI18n.language, "en")
        compare(label.text, "Error")
        verify(!hasHangul(tesselApp.statusText), tesselApp.statusText)
        compare(languageSpy.count, 1)
        compare(statusSpy.count, 1)
        compare(approvalSpy.count, 1)

        verify(!NRI18n.switchLanguage("en"))
        verify(NRI18n.switchLanguage("ko"))
        verify(hasHangul(label.text), label.text)
        compare(tesselApp.statusText, koreanStatus)
        compare(languageSpy.count, 2)
        compare(approvalSpy.count, 2)
    }
}

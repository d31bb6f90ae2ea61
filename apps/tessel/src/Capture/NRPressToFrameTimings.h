#pragma once

#include <QString>
#include <QtGlobal>

#include <array>
#include <atomic>
#include <optional>

namespace Norvik::Agent {

// How long the pictures after an injected mouse press take through the stages
// of the capture loop. pressNs is written by the GUI thread; everything else
// belongs to the capture thread.
class NRPressToFrameTimings
{
public:
    enum Stage { Start = 0, Cap, Scale, P2p, Relay, Emit, StageCount };

    static constexpr int kMaxPictures = 8;
    static constexpr qint64 kWindowNs = 1'500'000'000;

    struct Picture
    {
        std::array<qint64, StageCount> stages{-1, -1, -1, -1, -1, -1};
        bool dataChannel = false;
    };

    // The report due at the start of a turn, if any; ends tracking when given.
    std::optional<QString> takeReport(qint64 nowNs);
    // A fresh picture whose capture started at startNs was taken at nowNs.
    void beginPicture(qint64 startNs, qint64 nowNs, bool dataChannel);
    // Stamps a later stage of the picture in progress.
    void stamp(Stage stage, qint64 nowNs);
    // The turn has no fresh picture: later stamps belong to none.
    void skipPicture() { m_current = -1; }

    bool isActive() const { return m_active; }
    int count() const { return m_count; }

    std::atomic<qint64> pressNs{0};

private:
    void checkNewPress();

    qint64 m_trackedPressNs = 0;
    bool m_active = false;
    int m_count = 0;
    int m_current = -1;
    std::array<Picture, kMaxPictures> m_pictures{};
};

} // namespace Norvik::Agent

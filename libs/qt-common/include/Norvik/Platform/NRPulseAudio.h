#pragma once

#include "Norvik/Platform/NRIPlatformAudio.h"

#include <QMutex>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace Norvik::Platform {

// What the PC plays, recorded from the monitor of the default PulseAudio (or
// PipeWire-pulse) sink on a thread of its own. While nothing arrives for
// 50 ms, 50 ms of silence is delivered instead, so the listener gets a
// steady stream.
class NRPulseAudio : public NRIPlatformAudio
{
public:
    NRPulseAudio();
    ~NRPulseAudio() override;

    bool initialize(int sampleRate, int channels) override;
    bool startCapture() override;
    void stopCapture() override;
    bool isCapturing() const override;
    void shutdown() override;

    static constexpr int kSilenceMs = 50;

private:
    struct Private;

    void captureThreadMain();
    bool openLoopback();
    bool startStream();
    void releasePulse();
    bool runUntil(const std::function<bool()> &done);
    void deliverReadable();
    void joinThread();

    std::unique_ptr<Private> d;
    int m_targetRate = 48000;
    int m_targetChannels = 1;
    std::unique_ptr<std::thread> m_thread;
    std::atomic<bool> m_capturing{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_threadEnded{false};
    QMutex m_mutex;
    bool m_initialized = false;
};

} // namespace Norvik::Platform

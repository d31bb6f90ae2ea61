#pragma once

#include <QByteArray>

#include <functional>

namespace Norvik::Platform {

// System-audio capture (what the PC plays on its default output).
class NRIPlatformAudio
{
public:
    virtual ~NRIPlatformAudio() = default;

    // Stores the wanted PCM format; true when already initialised (the format
    // is then unchanged).
    virtual bool initialize(int sampleRate, int channels) = 0;
    // Starts the capture thread; false before initialize(); true when started
    // or already running.
    virtual bool startCapture() = 0;
    // Asks the capture thread to end and waits for it. Never call it from
    // pcmCallback.
    virtual void stopCapture() = 0;
    // The device stream is open and the capture loop runs.
    virtual bool isCapturing() const = 0;
    // Stops capture and releases what initialize() prepared.
    virtual void shutdown() = 0;

    // Set before startCapture(). Called on the capture thread with 16-bit
    // signed little-endian PCM, channels interleaved, in the format given to
    // initialize(); pieces have no fixed size.
    std::function<void(const QByteArray &)> pcmCallback;

protected:
    NRIPlatformAudio() = default;
    NRIPlatformAudio(const NRIPlatformAudio &) = delete;
    NRIPlatformAudio &operator=(const NRIPlatformAudio &) = delete;
};

} // namespace Norvik::Platform

/*
 * Drives the capture manager with no real screen or encoder, keeping every captured frame's
 * timestamp reproducible. Rig installs factories so that each backend the manager builds reads
 * steps from one shared Script, and all timing goes through one FakeClock. Each capture takes the
 * next step, and workMs moves virtual time forward. The first capture past the last step marks the
 * script exhausted and switches the clock to real time. From then on the Recorder drops signals.
 * Block steps hold the capture thread until Script::release, which ~Rig calls before stopping the
 * manager.
 */
#pragma once

// Substitute platform parts for driving the capture loop deterministically:
// a clock on virtual time, a capture backend that plays a script, an encoder
// with outputs of a chosen size, and a recorder of the loop's signals.
#include "Capture/NRCaptureClock.h"
#include "Capture/NRCaptureManager.h"

#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Platform/NRICaptureBackend.h"
#include "Norvik/Platform/NRIEncoder.h"
#include "Norvik/Platform/NRPlatformFactory.h"

#include <QImage>
#include <QList>
#include <QPainter>
#include <QRect>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace fakes {

using Norvik::Capture::NRCodecType;

// Virtual time: waits and sleeps advance it at once. In blocking mode a wait
// lasts until the loop is woken, however long it asked for. After goReal()
// waits are real and time runs on from where it stood.
class FakeClock : public Norvik::Agent::NRCaptureClock
{
public:
    qint64 nowNs() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Before goReal only virtual time counts; afterwards real time elapsed since the switch is
        // added, e.g. switching at 1000 s virtual then 5 ms real later gives 1000.005 s.
        return m_virtualNs + (m_real ? Norvik::Agent::NRCaptureClock::nowNs() - m_realSinceNs : 0);
    }
    void waitFor(std::unique_lock<std::mutex> &lock, std::condition_variable &cv, const bool &woken,
                 qint64 ms) override
    {
        if (isReal()) {
            Norvik::Agent::NRCaptureClock::waitFor(lock, cv, woken, ms);
            return;
        }
        // A blocking wait ignores ms and leaves virtual time unchanged; `waiting` lets a test see
        // that the loop is parked, and cv.wait needs `lock` held by the caller.
        if (blocking.load()) {
            waiting = true;
            cv.wait(lock, [&woken]() { return woken; });
            waiting = false;
            return;
        }
        // The wait returns at once without checking `woken`, having moved time by the full
        // request, e.g. 16 ms adds 16,000,000 ns.
        waits.fetch_add(1);
        advance(ms);
    }
    void sleepMs(qint64 ms) override
    {
        if (isReal())
            Norvik::Agent::NRCaptureClock::sleepMs(ms);
        else
            advance(ms);
    }
    void advance(qint64 ms)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_virtualNs += ms * 1'000'000;
    }
    void goReal()
    {
        // nowNs is read before locking because it takes m_mutex itself and std::mutex is not
        // recursive; folding the elapsed real time into m_virtualNs keeps time continuous across
        // the switch.
        const qint64 now = nowNs();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_virtualNs = now;
        m_realSinceNs = Norvik::Agent::NRCaptureClock::nowNs();
        m_real = true;
    }
    bool isReal() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_real;
    }

    std::atomic<bool> blocking{false};
    std::atomic<bool> waiting{false};
    std::atomic<int> waits{0};

private:
    mutable std::mutex m_mutex;
    // Virtual time starts at 1000 s rather than zero.
    qint64 m_virtualNs = 1'000'000'000'000;
    qint64 m_realSinceNs = 0;
    bool m_real = false;
};

// One scripted capture outcome: Fresh returns its image and rects, Unchanged returns a null image
// marked timed out, Fail returns a null image not timed out, Block parks until release; workMs is
// charged after any non-Block step.
struct Step
{
    enum Kind { Fresh, Unchanged, Fail, Block };
    Kind kind = Fresh;
    QImage image;
    QList<QRect> rects;
    qint64 workMs = 0;
};

// The seed picks both hues, e.g. seed 2 gives a background hue of 74 and a hue of (182+120)%360 =
// 302 for the centred rectangle covering half the width and height.
inline QImage picture(int w, int h, int seed)
{
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(img.rect(), QColor::fromHsv((seed * 37) % 360, 200, 200));
    p.fillRect(QRect(w / 4, h / 4, w / 2, h / 2), QColor::fromHsv((seed * 91 + 120) % 360, 255, 120));
    p.end();
    return img;
}

// Shared by every backend the loop creates, the fallback ones included.
struct Script
{
    std::mutex mutex;
    std::condition_variable cv;
    QList<Step> steps;
    // Index of the next step to hand out, read and advanced under `mutex`; add and addFresh take
    // no lock, so steps belong in place before captures begin.
    qsizetype next = 0;
    bool released = false;
    std::atomic<bool> exhausted{false};
    std::atomic<bool> blocked{false};
    // Must be set before the first capture; Rig assigns it in its constructor.
    FakeClock *clock = nullptr;
    QList<qint64> captureNs; // virtual time of every capture
    QList<bool> fallbackAtCapture; // per capture: the backend was a fallback one
    std::atomic<int> primaryCreated{0};
    std::atomic<int> fallbackCreated{0};
    std::atomic<int> destroyed{0};
    // When set, initialize returns false on every fallback backend.
    bool fallbackFails = false;
    int monitors = 1;
    QSize size{200, 100};

    void add(Step::Kind kind, int count = 1, QImage image = {}, QList<QRect> rects = {}, qint64 workMs = 0)
    {
        for (int i = 0; i < count; ++i)
            steps.append(Step{kind, image, rects, workMs});
    }
    // Each picture is seeded with its step index so consecutive frames differ, e.g. with 3 steps
    // already queued the new ones use seeds 3, 4 and so on; `size` is read at the time of the
    // call.
    void addFresh(int count, QList<QRect> rects = {}, qint64 workMs = 0)
    {
        for (int i = 0; i < count; ++i)
            steps.append(Step{Step::Fresh, picture(size.width(), size.height(), int(steps.size())), rects, workMs});
    }
    // Counts every capture call, including Block steps and calls past the end of the script.
    qsizetype captures()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return captureNs.size();
    }
    // One-way: once released, the Block step being waited on and every later one return at once.
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        cv.notify_all();
    }
};

class FakeBackend : public Norvik::Capture::NRICaptureBackend
{
public:
    FakeBackend(Script &script, bool fallback)
        : m_script(script)
        , m_fallback(fallback)
    {
        (fallback ? script.fallbackCreated : script.primaryCreated).fetch_add(1);
    }
    ~FakeBackend() override { m_script.destroyed.fetch_add(1); }

    bool initialize() override { return !(m_fallback && m_script.fallbackFails); }
    QImage captureFrame(int monitorIndex) override
    {
        QList<QRect> r;
        return captureFrameWithDirtyRects(monitorIndex, r);
    }
    // The monitor index is ignored; the time and backend kind of every call are logged under the
    // script mutex before a step is chosen.
    QImage captureFrameWithDirtyRects(int, QList<QRect> &dirtyRects) override
    {
        dirtyRects.clear();
        m_timedOut = false;
        Step step;
        {
            std::unique_lock<std::mutex> lock(m_script.mutex);
            m_script.captureNs.append(m_script.clock->nowNs());
            m_script.fallbackAtCapture.append(m_fallback);
            // Only the first call past the end sets exhausted and switches the clock; each such
            // call returns a null image reported as timed out.
            if (m_script.next >= m_script.steps.size()) {
                if (!m_script.exhausted.load()) {
                    m_script.exhausted = true;
                    m_script.clock->goReal();
                }
                m_timedOut = true;
                return {};
            }
            // The step is copied so that work and return happen outside the lock; for Block,
            // cv.wait releases the mutex while parked so other threads can still call release and
            // captures.
            step = m_script.steps.at(m_script.next++);
            if (step.kind == Step::Block) {
                m_script.blocked = true;
                m_script.cv.wait(lock, [this]() { return m_script.released; });
                m_script.blocked = false;
                m_timedOut = true;
                return {};
            }
        }
        // Work is charged after this capture's time was logged, so it shows up in the next
        // capture's timestamp.
        m_script.clock->advance(step.workMs);
        switch (step.kind) {
        case Step::Fresh:
            dirtyRects = step.rects;
            return step.image;
        case Step::Unchanged:
            m_timedOut = true;
            return {};
        // Fail leaves m_timedOut false, which is how a failed capture differs from an unchanged
        // one.
        default:
            return {};
        }
    }
    bool lastCaptureTimedOut() const override { return m_timedOut; }
    int monitorCount() const override { return m_script.monitors; }
    QSize monitorSize(int index) const override
    {
        return index >= 0 && index < m_script.monitors ? m_script.size : QSize();
    }
    QRect monitorGeometry(int index) const override
    {
        // Monitors sit side by side along x, e.g. index 2 at 200x100 gives QRect(400, 0, 200,
        // 100); bad indexes give an empty rect.
        return index >= 0 && index < m_script.monitors
            ? QRect(QPoint(index * m_script.size.width(), 0), m_script.size)
            : QRect();
    }
    void shutdown() override {}

private:
    Script &m_script;
    bool m_fallback;
    bool m_timedOut = false;
};

// Outputs of a fixed size, the first byte telling a forced key frame; the
// codec it claims is the test's choice, and `onEncode` runs inside each encode.
class FakeEncoder : public Norvik::Capture::NRIEncoder
{
public:
    explicit FakeEncoder(int outputSize, NRCodecType codec = NRCodecType::JPEG, std::function<void()> onEncode = {})
        : m_size(outputSize)
        , m_codec(codec)
        , m_onEncode(std::move(onEncode))
    {
    }
    // Accepts any codec and dimensions.
    bool initialize(NRCodecType, int, int, int, int) override { return true; }
    QByteArray encode(const QImage &, bool forceKeyframe) override
    {
        if (m_onEncode)
            m_onEncode();
        // Filled with 'x' apart from the marker byte, e.g. size 4 with a forced key frame gives
        // "Kxxx".
        QByteArray out(m_size, 'x');
        out[0] = forceKeyframe ? 'K' : 'P';
        return out;
    }
    void setBitrate(int) override {}
    void setFramerate(int) override {}
    void setQuality(int) override {}
    NRCodecType codecType() const override { return m_codec; }
    QString name() const override { return QStringLiteral("fake"); }
    bool isHardwareAccelerated() const override { return false; }
    void shutdown() override {}

private:
    int m_size;
    NRCodecType m_codec;
    std::function<void()> m_onEncode;
};

// One recorded signal; rect is used by Region and Area, key by RawH264, and atNs is the clock time
// when it was recorded.
struct Event
{
    enum Kind { Frame, Keyframe, Region, RawH264, RelayJpeg, Area, Error };
    Kind kind;
    QByteArray data;
    QRect rect;
    bool key = false;
    qint64 atNs = 0;
};

// Records the loop's signals on the capture thread itself, up to the moment
// the script runs out, so that the record does not depend on thread timing.
class Recorder
{
public:
    Recorder(Norvik::Agent::NRCaptureManager &m, Script &s)
        : m_script(s)
    {
        using M = Norvik::Agent::NRCaptureManager;
        // Direct connections run each lambda on the emitting capture thread; m_ctx as context
        // drops the connections when the Recorder is destroyed.
        const auto dc = Qt::DirectConnection;
        QObject::connect(&m, &M::frameReady, &m_ctx, [this](const QByteArray &f) { add({Event::Frame, f, {}}); }, dc);
        QObject::connect(&m, &M::jpegKeyframeReady, &m_ctx,
                         [this](const QByteArray &j) { add({Event::Keyframe, j, {}}); }, dc);
        QObject::connect(&m, &M::jpegDirtyRegionReady, &m_ctx,
                         [this](int x, int y, int w, int h, const QByteArray &j) {
                             add({Event::Region, j, QRect(x, y, w, h)});
                         },
                         dc);
        QObject::connect(&m, &M::rawH264FrameReady, &m_ctx,
                         [this](const QByteArray &d, bool key, uint32_t) { add({Event::RawH264, d, {}, key}); }, dc);
        QObject::connect(&m, &M::relayJpegFrameReady, &m_ctx,
                         [this](const QByteArray &f) { add({Event::RelayJpeg, f, {}}); }, dc);
        QObject::connect(&m, &M::captureAreaChanged, &m_ctx, [this](QRect r) { add({Event::Area, {}, r}); }, dc);
        QObject::connect(&m, &M::captureError, &m_ctx,
                         [this](const QString &e) { add({Event::Error, e.toUtf8(), {}}); }, dc);
    }

    // Returns matching events in the order they were recorded.
    QList<Event> events(Event::Kind kind) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QList<Event> out;
        for (const Event &e : m_events) {
            if (e.kind == kind)
                out.append(e);
        }
        return out;
    }
    QList<Event> all() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    void add(Event e)
    {
        // After exhaustion the clock runs in real time, so later signals are dropped to keep the
        // record deterministic.
        if (m_script.exhausted.load())
            return;
        e.atNs = m_script.clock->nowNs();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.append(e);
    }

    Script &m_script;
    QObject m_ctx;
    mutable std::mutex m_mutex;
    QList<Event> m_events;
};

} // namespace fakes

namespace Norvik::Agent {
struct NRCaptureManagerTestAccess
{
    static void setMaxPicturesInFlight(NRCaptureManager &m, int n) { m.m_maxPicturesInFlight = n; }
    static bool companionDone(const NRCaptureManager &m) { return m.m_companion.isDone(); }
};
} // namespace Norvik::Agent

namespace fakes {

// A manager wired to a script and a virtual clock. Its signals are recorded on
// the capture thread in virtual time, so the bound on pictures waiting for
// the GUI thread is lifted (0), except where a test puts it back.
struct Rig
{
    // Shared because the platform keeps its own reference; script.clock borrows the raw pointer.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    Script script;
    Norvik::Agent::NRCaptureManager manager;
    // Declared after script and manager so it is built from both and destroyed before them.
    Recorder recorder{manager, script};
    int encoderOutput = 0; // above 0: FakeEncoder with outputs of this size
    NRCodecType encoderCodec = NRCodecType::JPEG; // what the FakeEncoder claims to be
    std::function<void()> onEncode; // runs inside each FakeEncoder encode, on the capture thread

    Rig(int stopWaitMs = 5000)
    {
        script.clock = clock.get();
        Norvik::Agent::NRCapturePlatform p;
        // Primary and fallback backends alike draw from the same script.
        p.createBackend = [this](bool fallback) {
            return std::unique_ptr<Norvik::Capture::NRICaptureBackend>(new FakeBackend(script, fallback));
        };
        p.createEncoder = [this](NRCodecType codec) -> std::unique_ptr<Norvik::Capture::NRIEncoder> {
            // encoderOutput is read when the manager creates an encoder, whereas onEncode is
            // looked up on each encode, so it can be swapped later; with no output size the
            // platform's real encoder for the codec is used.
            if (encoderOutput > 0)
                return std::make_unique<FakeEncoder>(encoderOutput, encoderCodec, [this] {
                    if (onEncode)
                        onEncode();
                });
            return Norvik::Platform::NRPlatformFactory::createEncoder(codec);
        };
        p.clock = clock;
        p.stopWaitMs = stopWaitMs;
        manager.setPlatform(p);
        manager.setCodec(NRCodecType::JPEG);
        // Lifts the bound on pictures waiting for the GUI thread, since signals are consumed
        // directly on the capture thread.
        Norvik::Agent::NRCaptureManagerTestAccess::setMaxPicturesInFlight(manager, 0);
    }
    ~Rig()
    {
        // Releasing first frees a capture thread parked in a Block step, which would otherwise
        // hold stop for up to stopWaitMs.
        script.release();
        manager.stop();
    }
};

} // namespace fakes

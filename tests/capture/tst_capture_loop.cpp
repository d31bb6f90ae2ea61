// The capture loop's rules on a scripted backend and virtual time: pacing,
// key-frame spacing, whole picture or regions, idle resend, stall fallback,
// the quality step, the H.264 companion order, and stopping a stuck thread.
#include "CaptureFakes.h"

#include "Capture/NRCaptureManager.h"
#include "Capture/NRPressToFrameTimings.h"

#include "Norvik/Network/NRFrameCodec.h"

#include <QDeadlineTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace fakes;
using Norvik::Agent::NRCaptureManager;
using Norvik::Agent::NRCaptureManagerTestAccess;
using Norvik::Agent::NRPressToFrameTimings;
using Norvik::Network::NRFrameCodec::decodeFrame;

namespace {

constexpr int kWaitMs = 30000;

bool runToEnd(Rig &rig)
{
    if (!rig.manager.start())
        return false;
    QElapsedTimer t;
    t.start();
    while (!rig.script.exhausted.load() && t.elapsed() < kWaitMs)
        QTest::qWait(5);
    rig.manager.stop();
    return rig.script.exhausted.load();
}

// What a run emitted, regions aside: the kinds in order and the sequence
// number of each framed one (the raw access units carry none).
void emittedKinds(Rig &rig, QList<Event::Kind> &kinds, QList<quint32> &sequences)
{
    for (const Event &e : rig.recorder.all()) {
        if (e.kind == Event::Area)
            continue;
        kinds.append(e.kind);
        if (e.kind != Event::RawH264)
            sequences.append(decodeFrame(e.data)->sequence);
    }
}

// Mean absolute difference per colour channel of two pictures of one size.
double meanDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 1e9;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * a.width() * a.height());
}

QList<bool> keyFlags(const QList<Event> &frames)
{
    QList<bool> out;
    for (const Event &e : frames) {
        const auto f = decodeFrame(e.data);
        out.append(f && (f->flags & 1));
    }
    return out;
}

} // namespace

class TestCaptureLoop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void settersClamp_data()
    {
        QTest::addColumn<int>("fpsIn");
        QTest::addColumn<int>("fpsOut");
        QTest::addColumn<double>("scaleIn");
        QTest::addColumn<double>("scaleOut");
        QTest::newRow("low") << 0 << 1 << 0.1 << 0.25;
        QTest::newRow("high") << 100 << 60 << 2.0 << 1.0;
        QTest::newRow("inside") << 24 << 24 << 0.5 << 0.5;
    }
    void settersClamp()
    {
        QFETCH(int, fpsIn);
        QFETCH(int, fpsOut);
        QFETCH(double, scaleIn);
        QFETCH(double, scaleOut);
        NRCaptureManager m;
        QSignalSpy fpsSpy(&m, &NRCaptureManager::fpsChanged);
        QSignalSpy scaleSpy(&m, &NRCaptureManager::resolutionScaleChanged);
        m.setFps(fpsIn);
        m.setResolutionScale(scaleIn);
        QCOMPARE(m.fps(), fpsOut);
        QCOMPARE(m.resolutionScale(), scaleOut);
        QCOMPARE(fpsSpy.count(), 1);
        QCOMPARE(scaleSpy.count(), 1);
    }

    void monitorIndex()
    {
        NRCaptureManager m;
        QSignalSpy spy(&m, &NRCaptureManager::monitorIndexChanged);
        m.setMonitorIndex(-3);
        QCOMPARE(m.monitorIndex(), 0);
        QCOMPARE(spy.count(), 0);
        m.setMonitorIndex(1);
        m.setMonitorIndex(1);
        QCOMPARE(m.monitorIndex(), 1);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(m.monitorCount(), 0);
    }

    void bufferLoad_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("fps");
        QTest::addColumn<double>("scale");
        QTest::newRow("idle") << 0.1 << 30 << 1.0;
        QTest::newRow("quarter") << 0.25 << 20 << 1.0;
        QTest::newRow("half") << 0.5 << 15 << 0.75;
        QTest::newRow("high") << 0.8 << 10 << 0.5;
    }
    void bufferLoad()
    {
        QFETCH(double, ratio);
        QFETCH(int, fps);
        QFETCH(double, scale);
        NRCaptureManager m;
        m.setFps(30);
        m.setResolutionScale(1.0);
        QSignalSpy spy(&m, &NRCaptureManager::fpsChanged);
        m.adaptToBufferLoad(ratio);
        QCOMPARE(m.fps(), fps);
        QCOMPARE(m.resolutionScale(), scale);
        QCOMPARE(spy.count(), 0);
        // Back to an empty buffer restores what was asked for; a setter wins at once.
        m.adaptToBufferLoad(0.0);
        QCOMPARE(m.fps(), 30);
        QCOMPARE(m.resolutionScale(), 1.0);
        m.adaptToBufferLoad(0.9);
        m.setFps(24);
        QCOMPARE(m.fps(), 24);
    }

    // Each turn takes the interval, whatever the capture itself took, unless
    // that took longer.
    void pacing_data()
    {
        QTest::addColumn<int>("fps");
        QTest::addColumn<int>("workMs");
        QTest::addColumn<qint64>("turnMs");
        QTest::newRow("10 fps, quick capture") << 10 << 30 << qint64(100);
        QTest::newRow("30 fps, idle work") << 30 << 0 << qint64(33);
        QTest::newRow("10 fps, slow capture") << 10 << 150 << qint64(150);
    }
    void pacing()
    {
        QFETCH(int, fps);
        QFETCH(int, workMs);
        QFETCH(qint64, turnMs);
        Rig rig;
        rig.encoderOutput = 100;
        rig.manager.setFps(fps);
        rig.script.addFresh(6, {QRect(0, 0, 10, 10)}, workMs);
        QVERIFY(runToEnd(rig));
        const QList<qint64> t = rig.script.captureNs;
        QVERIFY(t.size() >= 7);
        for (int i = 1; i < 7; ++i)
            QCOMPARE((t.at(i) - t.at(i - 1)) / 1'000'000, turnMs);
        QCOMPARE(rig.recorder.events(Event::Frame).size(), 6);
    }

    // Pictures wait for the GUI thread at most two turns deep: while it takes
    // none, the capture thread skips the rest, and a skipped data-channel
    // turn asks for a whole picture next.
    void picturesInFlightAreBounded()
    {
        for (const bool dataChannel : {false, true}) {
            Rig rig;
            rig.encoderOutput = 100;
            rig.manager.picturesOnDataChannel = dataChannel;
            Norvik::Agent::NRCaptureManagerTestAccess::setMaxPicturesInFlight(rig.manager, 2);
            rig.script.addFresh(8, {QRect(0, 0, 10, 10)}, 0);
            QVERIFY(rig.manager.start());
            // The GUI thread takes nothing meanwhile.
            QElapsedTimer t;
            t.start();
            while (!rig.script.exhausted.load() && t.elapsed() < kWaitMs)
                QThread::msleep(2);
            QVERIFY(rig.script.exhausted.load());
            const int pictures = dataChannel
                ? int(rig.recorder.events(Event::Keyframe).size() + rig.recorder.events(Event::Region).size())
                : int(rig.recorder.events(Event::Frame).size());
            QCOMPARE(pictures, 2);
            QVERIFY(rig.manager.statistics().droppedFrames >= 6);
            QTest::qWait(20);
            rig.manager.stop();
        }
    }

    // Relay key frames come every 3 seconds' worth of pictures; the data
    // channel gets a whole picture with each, regions in between.
    void keyFrameSpacing()
    {
        for (const bool dataChannel : {false, true}) {
            Rig rig;
            rig.manager.setFps(2);
            rig.manager.picturesOnDataChannel = dataChannel;
            rig.manager.viewerDrawsRegions = true;
            rig.script.addFresh(20, {QRect(5, 5, 20, 10)});
            QVERIFY(runToEnd(rig));
            QList<bool> whole;
            if (dataChannel) {
                for (const Event &e : rig.recorder.all()) {
                    if (e.kind == Event::Keyframe || e.kind == Event::Region)
                        whole.append(e.kind == Event::Keyframe);
                }
            } else {
                whole = keyFlags(rig.recorder.events(Event::Frame));
            }
            QCOMPARE(whole.size(), 20);
            for (int i = 0; i < 20; ++i)
                QVERIFY2(whole.at(i) == (i % 6 == 0), qPrintable(QStringLiteral("picture %1").arg(i)));
        }
    }

    // Only a backend that fails (not one that saw no change) switches to the
    // compatible backend: once per run of failures, again only after a fresh
    // picture.
    void stallFallback()
    {
        Rig rig;
        rig.encoderOutput = 100;
        rig.manager.setFps(2); // 10 failures make a stall
        rig.script.addFresh(1);
        rig.script.add(Step::Unchanged, 3); // 1.5 s: no idle resend yet
        rig.script.add(Step::Fail, 25);
        rig.script.addFresh(1);
        rig.script.add(Step::Fail, 10);
        rig.script.addFresh(1);
        QVERIFY(runToEnd(rig));
        QCOMPARE(rig.script.primaryCreated.load(), 1);
        QCOMPARE(rig.script.fallbackCreated.load(), 2);
        // The first switch came right after the tenth failure.
        const QList<bool> fb = rig.script.fallbackAtCapture;
        QCOMPARE(fb.indexOf(true), 1 + 3 + 10);
        QVERIFY(rig.recorder.events(Event::Error).isEmpty());
        QCOMPARE(rig.recorder.events(Event::Frame).size(), 3);
    }

    void stallWithoutFallback()
    {
        Rig rig;
        rig.script.fallbackFails = true;
        rig.manager.setFps(1);
        rig.script.addFresh(1);
        rig.script.add(Step::Fail, 5);
        rig.script.addFresh(1);
        QSignalSpy capturing(&rig.manager, &NRCaptureManager::capturingChanged);
        QVERIFY(rig.manager.start());
        QTRY_COMPARE_WITH_TIMEOUT(rig.recorder.events(Event::Error).size(), 1, kWaitMs);
        QCOMPARE(rig.recorder.events(Event::Error).first().data, QByteArray("Screen capture stopped responding"));
        // The loop has ended, but the pipeline counts as running until stopped.
        QVERIFY(rig.manager.isCapturing());
        rig.manager.stop();
        QVERIFY(!rig.manager.isCapturing());
        QCOMPARE(rig.script.captureNs.size(), 6);
    }

    // An unchanged screen sends the cached picture again every 2 seconds on
    // the relay, but nothing on the data channel.
    void idleResend()
    {
        for (const bool dataChannel : {false, true}) {
            Rig rig;
            rig.manager.setFps(10);
            rig.manager.picturesOnDataChannel = dataChannel;
            rig.manager.viewerDrawsRegions = true;
            rig.script.addFresh(1, {QRect(0, 0, 200, 100)});
            rig.script.add(Step::Unchanged, 50); // 5 seconds
            QVERIFY(runToEnd(rig));
            if (dataChannel) {
                QCOMPARE(rig.recorder.events(Event::Keyframe).size(), 1);
                QCOMPARE(rig.recorder.events(Event::Region).size(), 0);
            } else {
                const QList<Event> frames = rig.recorder.events(Event::Frame);
                QCOMPARE(frames.size(), 3);
                QCOMPARE((frames.at(1).atNs - frames.at(0).atNs) / 1'000'000, qint64(2000));
                QCOMPARE((frames.at(2).atNs - frames.at(1).atNs) / 1'000'000, qint64(2000));
                for (const Event &e : frames)
                    QCOMPARE(decodeFrame(e.data)->payload, frames.first().data.mid(18));
            }
        }
    }

    void wholeOrRegions_data()
    {
        QTest::addColumn<bool>("drawsRegions");
        QTest::addColumn<QList<QRect>>("rects");
        QTest::addColumn<int>("wholes");
        QTest::addColumn<QList<QRect>>("regions");
        QList<QRect> sixteen, seventeen;
        for (int i = 0; i < 17; ++i) {
            (i < 16 ? sixteen : seventeen).append(QRect(i * 10, 10, 5, 5));
            if (i < 16)
                seventeen.append(QRect(i * 10, 10, 5, 5));
        }
        QTest::newRow("16 regions") << true << sixteen << 0 << sixteen;
        QTest::newRow("17 rectangles: whole") << true << seventeen << 1 << QList<QRect>{};
        QTest::newRow("above half the area: whole") << true << QList<QRect>{QRect(0, 0, 200, 51)} << 1 << QList<QRect>{};
        QTest::newRow("exactly half: region") << true << QList<QRect>{QRect(0, 0, 200, 50)} << 0
                                              << QList<QRect>{QRect(0, 0, 200, 50)};
        QTest::newRow("viewer draws no regions") << false << QList<QRect>{QRect(5, 5, 10, 10)} << 1 << QList<QRect>{};
        QTest::newRow("cut at the right edge") << true << QList<QRect>{QRect(190, 10, 30, 20)} << 0
                                               << QList<QRect>{QRect(190, 10, 10, 20)};
        QTest::newRow("wholly outside") << true << QList<QRect>{QRect(300, 10, 30, 20)} << 0 << QList<QRect>{};
        QTest::newRow("no change") << true << QList<QRect>{} << 0 << QList<QRect>{};
    }
    void wholeOrRegions()
    {
        QFETCH(bool, drawsRegions);
        QFETCH(QList<QRect>, rects);
        QFETCH(int, wholes);
        QFETCH(QList<QRect>, regions);
        Rig rig;
        rig.manager.setFps(30);
        rig.manager.picturesOnDataChannel = true;
        rig.manager.viewerDrawsRegions = drawsRegions;
        rig.script.addFresh(1, {QRect(0, 0, 200, 100)}); // first picture: whole
        rig.script.addFresh(1, rects);
        QVERIFY(runToEnd(rig));
        QCOMPARE(rig.recorder.events(Event::Frame).size(), 0);
        QCOMPARE(rig.recorder.events(Event::Keyframe).size(), 1 + wholes);
        QList<QRect> got;
        const QImage second = rig.script.steps.at(1).image;
        for (const Event &e : rig.recorder.events(Event::Region)) {
            got.append(e.rect);
            // Each region decodes to that part of the picture.
            const QImage decoded = QImage::fromData(e.data, "JPEG");
            QCOMPARE(decoded.size(), e.rect.size());
            QVERIFY(meanDifference(second.copy(e.rect), decoded) < 6.0);
        }
        QCOMPARE(got, regions);
        const QImage whole = QImage::fromData(rig.recorder.events(Event::Keyframe).first().data, "JPEG");
        QCOMPARE(whole.size(), QSize(200, 100));
    }

    void qualityStep_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("frameSize");
        QTest::addColumn<int>("pictures");
        QTest::addColumn<int>("expected");
        // 30 fps: the target is 20,833 bytes.
        QTest::newRow("large frame") << 75 << 30000 << 1 << 73;
        QTest::newRow("small frame") << 75 << 10000 << 1 << 76;
        QTest::newRow("on target") << 75 << 20833 << 1 << 75;
        QTest::newRow("floor") << 33 << 30000 << 5 << 29;
        QTest::newRow("at 30 it stays") << 30 << 30000 << 3 << 30;
        QTest::newRow("ceiling") << 92 << 10000 << 6 << 95;
    }
    void qualityStep()
    {
        QFETCH(int, start);
        QFETCH(int, frameSize);
        QFETCH(int, pictures);
        QFETCH(int, expected);
        Rig rig;
        rig.encoderOutput = frameSize - 18;
        rig.manager.setFps(30);
        rig.manager.setJpegQuality(start);
        rig.script.addFresh(pictures, {QRect(0, 0, 10, 10)});
        QVERIFY(runToEnd(rig));
        QCOMPARE(rig.recorder.events(Event::Frame).size(), pictures);
        QCOMPARE(rig.recorder.events(Event::Frame).first().data.size(), frameSize);
        QCOMPARE(rig.manager.jpegQuality(), expected);
    }

    // The upload limit caps the relay bytes of each second; the frame that
    // crosses the limit still goes out.
    void relayUploadLimit_data()
    {
        QTest::addColumn<int>("limitMbps");
        QTest::addColumn<int>("emitted");
        QTest::newRow("no limit") << 0 << 20;
        QTest::newRow("1 Mbit/s") << 1 << 6; // 50 kB frames at 10 fps: three a second
    }
    void relayUploadLimit()
    {
        QFETCH(int, limitMbps);
        QFETCH(int, emitted);
        QSettings user(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Norvik"),
                       QStringLiteral("Norvik Tessel"));
        user.setValue(QStringLiteral("network/uploadLimitMbps"), limitMbps);
        user.sync();
        Rig rig;
        rig.encoderOutput = 50000 - 18;
        rig.manager.setFps(10);
        rig.script.addFresh(20, {QRect(0, 0, 10, 10)});
        const bool ran = runToEnd(rig);
        user.remove(QStringLiteral("network/uploadLimitMbps"));
        user.sync();
        QVERIFY(ran);
        const QList<Event> frames = rig.recorder.events(Event::Frame);
        QCOMPARE(frames.size(), emitted);
        // Throttled frames are not counted as dropped.
        QCOMPARE(rig.manager.statistics().droppedFrames, qint64(0));
        QVERIFY(rig.manager.statistics().totalFrames >= 20);
    }

    // On the data channel the limit holds per statistics interval: a whole
    // picture larger than the limit goes out once a second.
    void dataChannelUploadLimit_data()
    {
        QTest::addColumn<int>("limitMbps");
        QTest::addColumn<int>("emitted");
        QTest::newRow("no limit") << 0 << 20;
        QTest::newRow("1 Mbit/s") << 1 << 2;
    }
    void dataChannelUploadLimit()
    {
        QFETCH(int, limitMbps);
        QFETCH(int, emitted);
        QSettings user(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Norvik"),
                       QStringLiteral("Norvik Tessel"));
        user.setValue(QStringLiteral("network/uploadLimitMbps"), limitMbps);
        user.sync();
        // Noise: each whole JPEG is far above 125,000 bytes.
        QImage noise(640, 480, QImage::Format_RGB32);
        quint32 x = 12345;
        for (int y = 0; y < noise.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(noise.scanLine(y));
            for (int i = 0; i < noise.width(); ++i) {
                x = x * 1664525u + 1013904223u;
                line[i] = 0xFF000000u | (x >> 8);
            }
        }
        Rig rig;
        rig.script.size = noise.size();
        rig.manager.setFps(10);
        rig.manager.setJpegQuality(95);
        rig.manager.picturesOnDataChannel = true;
        rig.manager.viewerDrawsRegions = false; // every change is a whole picture
        rig.script.add(Step::Fresh, 20, noise, {QRect(0, 0, 10, 10)});
        const bool ran = runToEnd(rig);
        user.remove(QStringLiteral("network/uploadLimitMbps"));
        user.sync();
        QVERIFY(ran);
        const QList<Event> wholes = rig.recorder.events(Event::Keyframe);
        QCOMPARE(wholes.size(), emitted);
        QVERIFY(wholes.first().data.size() > 125000);
        // The interval ends after the turn at 1000 ms has found the budget
        // spent; the turn after it sends.
        if (limitMbps > 0)
            QCOMPARE((wholes.at(1).atNs - wholes.at(0).atNs) / 1'000'000, qint64(1100));
    }

    // With H.264 a relay turn emits the access unit, then the JPEG companion
    // frame, then the H.264 frame, which gets the next sequence number.
    void h264CompanionOrder()
    {
        Rig rig;
        rig.manager.setCodec(NRCodecType::H264);
        rig.manager.setFps(10);
        rig.script.size = QSize(320, 240);
        rig.script.addFresh(4, {QRect(0, 0, 320, 240)});
        QVERIFY(runToEnd(rig));
        if (rig.manager.preferredCodec() != NRCodecType::H264)
            QSKIP("no H.264 encoder in this build");
        QList<Event::Kind> kinds;
        QList<quint32> sequences;
        emittedKinds(rig, kinds, sequences);
        QVERIFY(kinds.size() >= 3);
        QCOMPARE(kinds.size() % 3, 0);
        for (int i = 0; i < kinds.size(); i += 3) {
            QCOMPARE(kinds.at(i), Event::RawH264);
            QCOMPARE(kinds.at(i + 1), Event::RelayJpeg);
            QCOMPARE(kinds.at(i + 2), Event::Frame);
        }
        for (int i = 0; i < sequences.size(); ++i)
            QCOMPARE(sequences.at(i), quint32(i));
        const auto first = decodeFrame(rig.recorder.events(Event::Frame).first().data);
        QCOMPARE(first->type, quint8(1));
        QCOMPARE(first->flags, quint8(1));
        const auto companion = decodeFrame(rig.recorder.events(Event::RelayJpeg).first().data);
        QCOMPARE(companion->type, quint8(0));
        QCOMPARE(QImage::fromData(companion->payload, "JPEG").size(), QSize(320, 240));
    }

    // With H.264 the JPEG companion is made while the main encoder works on
    // the same picture, not after it; the turn still emits the access unit,
    // the companion and the H.264 frame in that order, numbered as before.
    void companionBesideMainEncoder()
    {
        Rig rig;
        rig.encoderOutput = 300;
        rig.encoderCodec = NRCodecType::H264;
        rig.manager.setCodec(NRCodecType::H264);
        rig.manager.setFps(10);
        rig.script.addFresh(2, {QRect(0, 0, 200, 100)});
        std::atomic<int> encodes{0};
        std::atomic<int> besides{0};
        rig.onEncode = [&rig, &encodes, &besides] {
            ++encodes;
            // Only a guard against waiting for ever: a companion made after
            // the main encoder would never be done here.
            const QDeadlineTimer guard(10000);
            while (!NRCaptureManagerTestAccess::companionDone(rig.manager) && !guard.hasExpired())
                QThread::msleep(1);
            if (NRCaptureManagerTestAccess::companionDone(rig.manager))
                ++besides;
        };
        QVERIFY(runToEnd(rig));
        QCOMPARE(encodes.load(), 2);
        QCOMPARE(besides.load(), 2);
        QList<Event::Kind> kinds;
        QList<quint32> sequences;
        emittedKinds(rig, kinds, sequences);
        QCOMPARE(kinds, (QList<Event::Kind>{Event::RawH264, Event::RelayJpeg, Event::Frame, Event::RawH264,
                                            Event::RelayJpeg, Event::Frame}));
        QCOMPARE(sequences, (QList<quint32>{0, 1, 2, 3}));
        const QList<Event> companions = rig.recorder.events(Event::RelayJpeg);
        const QImage second = QImage::fromData(decodeFrame(companions.at(1).data)->payload, "JPEG");
        QCOMPARE(second.size(), QSize(200, 100));
        QVERIFY(meanDifference(second.convertToFormat(QImage::Format_RGB32), picture(200, 100, 1)) < 6);
    }

    // A press wakes a loop that waits for its next turn.
    void wakeOnInput()
    {
        Rig rig;
        rig.encoderOutput = 100;
        rig.manager.setFps(1);
        rig.clock->blocking = true;
        rig.script.addFresh(3, {QRect(0, 0, 10, 10)});
        QVERIFY(rig.manager.start());
        QTRY_VERIFY_WITH_TIMEOUT(rig.clock->waiting.load(), kWaitMs);
        QCOMPARE(rig.script.captures(), 1);
        rig.manager.noteInputPress(12345);
        QTRY_VERIFY_WITH_TIMEOUT(rig.script.captures() == 2 && rig.clock->waiting.load(), kWaitMs);
        rig.manager.noteInputPress(12346);
        QTRY_VERIFY_WITH_TIMEOUT(rig.script.captures() == 3 && rig.clock->waiting.load(), kWaitMs);
        rig.manager.stop();
        QCOMPARE(rig.recorder.events(Event::Frame).size(), 3);
    }

    // A thread stuck in the backend is left running with what it uses, not
    // killed; once it comes back the next start cleans up and runs.
    void stopLeavesStuckThread()
    {
        Rig rig(100);
        rig.encoderOutput = 100;
        rig.script.addFresh(1);
        rig.script.add(Step::Block);
        QVERIFY(rig.manager.start());
        QTRY_VERIFY_WITH_TIMEOUT(rig.script.blocked.load(), kWaitMs);
        rig.manager.stop();
        QVERIFY(!rig.manager.isCapturing());
        QCOMPARE(rig.script.destroyed.load(), 0);
        // Settings stay usable while the thread is stuck.
        QCOMPARE(rig.manager.monitorCount(), 1);
        rig.manager.setJpegQuality(50);
        QVERIFY(!rig.manager.start());
        rig.script.release();
        QTRY_VERIFY_WITH_TIMEOUT(rig.manager.start(), kWaitMs);
        QCOMPARE(rig.script.destroyed.load(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(rig.script.exhausted.load(), kWaitMs);
        rig.manager.stop();
        QCOMPARE(rig.script.destroyed.load(), 2);
    }

    // The GUI thread's monitor count and quality setter while the loop keeps
    // replacing the backend (the sanitizer build catches a use after free).
    void settersDuringBackendSwaps()
    {
        Rig rig;
        rig.encoderOutput = 100;
        rig.manager.setFps(1);
        for (int i = 0; i < 40; ++i) {
            rig.script.addFresh(1);
            rig.script.add(Step::Fail, 5);
        }
        QVERIFY(rig.manager.start());
        int q = 0;
        while (!rig.script.exhausted.load()) {
            QVERIFY(rig.manager.monitorCount() <= 1);
            rig.manager.setJpegQuality(40 + (q++ % 40));
            QCoreApplication::processEvents();
        }
        rig.manager.stop();
        QCOMPARE(rig.script.fallbackCreated.load(), 40);
    }

    void startTwiceAndMonitorOutOfRange()
    {
        Rig rig;
        rig.encoderOutput = 100;
        rig.script.monitors = 2;
        rig.manager.setMonitorIndex(3);
        rig.script.addFresh(1, {QRect(0, 0, 10, 10)});
        QVERIFY(rig.manager.start());
        QVERIFY(rig.manager.start());
        QTRY_VERIFY_WITH_TIMEOUT(rig.script.exhausted.load(), kWaitMs);
        rig.manager.stop();
        QCOMPARE(rig.script.primaryCreated.load(), 1);
        QCOMPARE(rig.manager.monitorIndex(), 0);
        const QList<Event> areas = rig.recorder.events(Event::Area);
        QCOMPARE(areas.size(), 1);
        QCOMPARE(areas.first().rect, QRect(0, 0, 200, 100));
    }

    void pressTimings()
    {
        constexpr qint64 ms = 1'000'000;
        const qint64 press = 1000 * ms;
        {
            // Eight relay pictures: the report comes once the eighth is emitted.
            NRPressToFrameTimings t;
            t.pressNs = press;
            QVERIFY(!t.takeReport(press));
            for (int i = 0; i < 8; ++i) {
                QVERIFY(!t.takeReport(press + (i * 10 + 1) * ms));
                t.beginPicture(press + (i * 10 + 1) * ms, press + (i * 10 + 3) * ms, false);
                t.stamp(NRPressToFrameTimings::Scale, press + (i * 10 + 4) * ms);
                t.stamp(NRPressToFrameTimings::P2p, press + (i * 10 + 4) * ms);
                t.stamp(NRPressToFrameTimings::Relay, press + (i * 10 + 6) * ms);
                t.stamp(NRPressToFrameTimings::Emit, press + (i * 10 + 7) * ms);
            }
            const auto r = t.takeReport(press + 100 * ms);
            QVERIFY(r);
            QVERIFY(r->startsWith(QStringLiteral(
                "frames=8; f1[relay] start=1.0 cap=3.0 scale=4.0 p2p=4.0 relay=6.0 emit=7.0; f2[relay] start=11.0")));
            QCOMPARE(r->count(QStringLiteral("[relay]")), 8);
            QVERIFY(!t.takeReport(press + 101 * ms));
        }
        {
            // Data channel: no relay stages; the report waits for the window's end.
            NRPressToFrameTimings t;
            t.pressNs = press;
            t.beginPicture(press - 1 * ms, press + 2 * ms, true); // started before the press
            t.beginPicture(press + 2 * ms, press + 5 * ms, true);
            t.stamp(NRPressToFrameTimings::P2p, press + 8 * ms);
            QVERIFY(!t.takeReport(press + 1499 * ms));
            const auto r = t.takeReport(press + 1500 * ms);
            QVERIFY(r);
            QCOMPARE(*r, QStringLiteral("frames=1; f1[p2p] start=2.0 cap=5.0 scale=- p2p=8.0 relay=- emit=-"));
        }
        {
            // A new press replaces the tracked one without a report.
            NRPressToFrameTimings t;
            t.pressNs = press;
            t.beginPicture(press + 2 * ms, press + 5 * ms, false);
            t.pressNs = press + 50 * ms;
            QVERIFY(!t.takeReport(press + 1500 * ms));
            const auto r = t.takeReport(press + 1550 * ms);
            QVERIFY(r);
            QCOMPARE(*r, QStringLiteral("frames=0"));
        }
    }
};

QTEST_GUILESS_MAIN(TestCaptureLoop)
#include "tst_capture_loop.moc"

#include "Norvik/Platform/NRPulseAudio.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Platform/NRPcmConverter.h"

#include <QDebug>
#include <QElapsedTimer>

#include <pulse/pulseaudio.h>

namespace Norvik::Platform {

namespace {

// How long opening the sound server may take before the thread gives up.
constexpr int kOpenTimeoutMs = 5000;

} // namespace

struct NRPulseAudio::Private
{
    pa_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    int deviceRate = 0;
    int deviceChannels = 0;
    int deviceBits = 0;
    pa_sample_format_t deviceFormat = PA_SAMPLE_INVALID;
    QByteArray defaultSink;
    QByteArray monitorSource;
    bool infoDone = false;
    bool infoOk = false;
    bool delivered = false;
    QByteArray zeros;
};

NRPulseAudio::NRPulseAudio()
    : d(std::make_unique<Private>())
{
}

NRPulseAudio::~NRPulseAudio()
{
    shutdown();
}

bool NRPulseAudio::initialize(int sampleRate, int channels)
{
    QMutexLocker lock(&m_mutex);
    if (m_initialized)
        return true;
    // A format without samples would make every conversion meaningless.
    if (sampleRate < 1 || channels < 1) {
        qWarning().noquote() << "[NRPulseAudio] Invalid format:" << sampleRate << "Hz," << channels << "ch";
        return false;
    }
    m_targetRate = sampleRate;
    m_targetChannels = channels;
    d->loop = pa_mainloop_new();
    if (!d->loop) {
        qWarning().noquote() << "[NRPulseAudio] Main loop creation failed";
        return false;
    }
    m_initialized = true;
    qDebug().noquote() << "[NRPulseAudio] Initialized. Requested format:" << m_targetRate << "Hz," << m_targetChannels
                       << "ch";
    return true;
}

bool NRPulseAudio::startCapture()
{
    QMutexLocker lock(&m_mutex);
    if (!m_initialized) {
        qWarning().noquote() << "[NRPulseAudio] Not initialized";
        return false;
    }
    if (m_thread && !m_threadEnded)
        return true;
    if (m_thread) {
        m_thread->join();
        m_thread.reset();
    }
    m_stopRequested = false;
    m_threadEnded = false;
    m_thread = std::make_unique<std::thread>([this] { captureThreadMain(); });
    qDebug().noquote() << "[NRPulseAudio] Audio capture thread spawned";
    return true;
}

void NRPulseAudio::stopCapture()
{
    joinThread();
    qDebug().noquote() << "[NRPulseAudio] Audio capture stopped";
}

void NRPulseAudio::joinThread()
{
    m_stopRequested = true;
    if (d->loop)
        pa_mainloop_wakeup(d->loop);
    if (m_thread) {
        m_thread->join();
        m_thread.reset();
    }
}

bool NRPulseAudio::isCapturing() const
{
    return m_capturing;
}

void NRPulseAudio::shutdown()
{
    if (m_thread)
        joinThread();
    QMutexLocker lock(&m_mutex);
    if (d->loop) {
        pa_mainloop_free(d->loop);
        d->loop = nullptr;
    }
    m_initialized = false;
}

// Runs the main loop until done() holds; false on a stop request, a main
// loop failure or after kOpenTimeoutMs.
bool NRPulseAudio::runUntil(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (m_stopRequested || timer.elapsed() > kOpenTimeoutMs)
            return false;
        if (pa_mainloop_prepare(d->loop, 50 * 1000) < 0 || pa_mainloop_poll(d->loop) < 0
            || pa_mainloop_dispatch(d->loop) < 0)
            return false;
    }
    return true;
}

bool NRPulseAudio::openLoopback()
{
    d->context = pa_context_new(pa_mainloop_get_api(d->loop), "Norvik Tessel");
    if (!d->context || pa_context_connect(d->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        NR_LOG_WARN(QStringLiteral("PulseAudio: context connection failed"),
                    {QStringLiteral("err"), QString::fromUtf8(pa_strerror(d->context ? pa_context_errno(d->context)
                                                                                     : PA_ERR_INTERNAL))});
        return false;
    }
    const bool ready = runUntil([this] {
        const pa_context_state_t st = pa_context_get_state(d->context);
        return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
    });
    if (!ready || pa_context_get_state(d->context) != PA_CONTEXT_READY) {
        NR_LOG_WARN(QStringLiteral("PulseAudio: context connection failed"),
                    {QStringLiteral("err"), QString::fromUtf8(pa_strerror(pa_context_errno(d->context)))});
        return false;
    }

    // The default sink and its monitor source.
    d->infoDone = false;
    d->defaultSink.clear();
    pa_operation *op = pa_context_get_server_info(
        d->context,
        [](pa_context *, const pa_server_info *info, void *user) {
            auto *p = static_cast<Private *>(user);
            if (info && info->default_sink_name)
                p->defaultSink = QByteArray(info->default_sink_name);
            p->infoDone = true;
        },
        d.get());
    if (op)
        pa_operation_unref(op);
    if (!op || !runUntil([this] { return d->infoDone; }) || d->defaultSink.isEmpty()) {
        NR_LOG_WARN(QStringLiteral("PulseAudio: no default sink (loopback needs one)"));
        return false;
    }

    d->infoDone = false;
    d->infoOk = false;
    op = pa_context_get_sink_info_by_name(
        d->context, d->defaultSink.constData(),
        [](pa_context *, const pa_sink_info *info, int eol, void *user) {
            auto *p = static_cast<Private *>(user);
            if (eol != 0) {
                p->infoDone = true;
                return;
            }
            if (info && info->monitor_source_name) {
                p->monitorSource = QByteArray(info->monitor_source_name);
                p->deviceRate = int(info->sample_spec.rate);
                p->deviceChannels = int(info->sample_spec.channels);
                p->deviceFormat = info->sample_spec.format;
                p->infoOk = true;
            }
        },
        d.get());
    if (op)
        pa_operation_unref(op);
    if (!op || !runUntil([this] { return d->infoDone; }) || !d->infoOk) {
        NR_LOG_WARN(QStringLiteral("PulseAudio: sink info query failed"),
                    {QStringLiteral("sink"), QString::fromUtf8(d->defaultSink)});
        return false;
    }

    // Recorded in the sink's own format where the conversion knows it, else
    // as float; more channels than stereo are mixed down by the server,
    // which knows their layout.
    switch (d->deviceFormat) {
    case PA_SAMPLE_S16LE:
        d->deviceBits = 16;
        break;
    case PA_SAMPLE_S24LE:
        d->deviceBits = 24;
        break;
    default:
        d->deviceFormat = PA_SAMPLE_FLOAT32LE;
        d->deviceBits = 32;
        break;
    }
    if (d->deviceChannels > 2 && m_targetChannels >= 2)
        d->deviceChannels = 2;
    NR_LOG_INFO(QStringLiteral("PulseAudio loopback source opened"), {QStringLiteral("deviceRate"), d->deviceRate},
                {QStringLiteral("deviceChannels"), d->deviceChannels}, {QStringLiteral("deviceBits"), d->deviceBits},
                {QStringLiteral("source"), QString::fromUtf8(d->monitorSource)});

    pa_sample_spec spec{};
    spec.format = d->deviceFormat;
    spec.rate = uint32_t(d->deviceRate);
    spec.channels = uint8_t(d->deviceChannels);
    if (!pa_sample_spec_valid(&spec)) {
        NR_LOG_WARN(QStringLiteral("PulseAudio: unusable sink format"), {QStringLiteral("deviceRate"), d->deviceRate},
                    {QStringLiteral("deviceChannels"), d->deviceChannels});
        return false;
    }
    d->stream = pa_stream_new(d->context, "System audio", &spec, nullptr);
    if (!d->stream) {
        NR_LOG_WARN(QStringLiteral("PulseAudio: record stream creation failed"),
                    {QStringLiteral("err"), QString::fromUtf8(pa_strerror(pa_context_errno(d->context)))});
        return false;
    }
    pa_stream_set_read_callback(
        d->stream, [](pa_stream *, size_t, void *user) { static_cast<NRPulseAudio *>(user)->deliverReadable(); },
        this);
    return true;
}

bool NRPulseAudio::startStream()
{
    // Small fragments keep the delay low, as a 10 ms device buffer would.
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(d->deviceRate / 100 * d->deviceChannels * (d->deviceBits / 8));
    if (pa_stream_connect_record(d->stream, d->monitorSource.constData(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
        NR_LOG_WARN(QStringLiteral("PulseAudio: record stream start failed"),
                    {QStringLiteral("err"), QString::fromUtf8(pa_strerror(pa_context_errno(d->context)))});
        return false;
    }
    const bool ready = runUntil([this] {
        const pa_stream_state_t st = pa_stream_get_state(d->stream);
        return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
    });
    if (!ready || pa_stream_get_state(d->stream) != PA_STREAM_READY) {
        NR_LOG_WARN(QStringLiteral("PulseAudio: record stream start failed"),
                    {QStringLiteral("err"), QString::fromUtf8(pa_strerror(pa_context_errno(d->context)))});
        return false;
    }
    return true;
}

void NRPulseAudio::deliverReadable()
{
    while (d->stream && pa_stream_readable_size(d->stream) > 0) {
        const void *data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(d->stream, &data, &bytes) < 0)
            break;
        if (bytes == 0)
            break;
        if (pcmCallback) {
            // A hole in the stream counts as silence of its length.
            const char *src = static_cast<const char *>(data);
            if (!src) {
                if (d->zeros.size() < qsizetype(bytes))
                    d->zeros = QByteArray(qsizetype(bytes), '\0');
                src = d->zeros.constData();
            }
            const QByteArray pcm = NRPcmConverter::convert(src, qsizetype(bytes), d->deviceChannels, d->deviceRate,
                                                           d->deviceBits, m_targetRate, m_targetChannels);
            if (!pcm.isEmpty())
                pcmCallback(pcm);
        }
        pa_stream_drop(d->stream);
        d->delivered = true;
    }
}

void NRPulseAudio::captureThreadMain()
{
    if (!openLoopback()) {
        if (!m_stopRequested)
            NR_LOG_ERROR(QStringLiteral("PulseAudio init failed on capture thread — no audio will flow this session"));
        releasePulse();
        m_threadEnded = true;
        return;
    }
    if (!startStream()) {
        releasePulse();
        m_threadEnded = true;
        return;
    }

    m_capturing = true;
    const QByteArray silence(qsizetype(m_targetChannels) * (qsizetype(m_targetRate) * kSilenceMs / 1000) * 2, '\0');
    QElapsedTimer quiet;
    quiet.start();
    while (!m_stopRequested) {
        const qint64 remaining = kSilenceMs - quiet.elapsed();
        if (remaining <= 0) {
            if (pcmCallback)
                pcmCallback(silence);
            quiet.restart();
            continue;
        }
        d->delivered = false;
        if (pa_mainloop_prepare(d->loop, int(remaining * 1000)) < 0 || pa_mainloop_poll(d->loop) < 0
            || pa_mainloop_dispatch(d->loop) < 0) {
            qWarning().noquote() << "[NRPulseAudio] Main loop poll failed";
            break;
        }
        if (d->delivered)
            quiet.restart();
        if (pa_context_get_state(d->context) != PA_CONTEXT_READY || pa_stream_get_state(d->stream) != PA_STREAM_READY) {
            NR_LOG_WARN(QStringLiteral("PulseAudio: record stream lost"),
                        {QStringLiteral("err"), QString::fromUtf8(pa_strerror(pa_context_errno(d->context)))});
            break;
        }
    }
    m_capturing = false;
    releasePulse();
    m_threadEnded = true;
}

void NRPulseAudio::releasePulse()
{
    if (d->stream) {
        pa_stream_set_read_callback(d->stream, nullptr, nullptr);
        if (pa_stream_get_state(d->stream) == PA_STREAM_READY)
            pa_stream_disconnect(d->stream);
        pa_stream_unref(d->stream);
        d->stream = nullptr;
    }
    if (d->context) {
        pa_context_disconnect(d->context);
        pa_context_unref(d->context);
        d->context = nullptr;
    }
    // Let the loop run the deferred clean-up of what was just released.
    if (d->loop) {
        for (int i = 0; i < 4; ++i) {
            if (pa_mainloop_iterate(d->loop, 0, nullptr) <= 0)
                break;
        }
    }
    d->deviceRate = d->deviceChannels = d->deviceBits = 0;
    d->monitorSource.clear();
    d->defaultSink.clear();
}

} // namespace Norvik::Platform

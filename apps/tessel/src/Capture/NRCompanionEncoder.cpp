#include "Capture/NRCompanionEncoder.h"

#include "Norvik/Encoding/NRTurboJpegEncoder.h"

#include <utility>

namespace Norvik::Agent {

NRCompanionEncoder::~NRCompanionEncoder()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void NRCompanionEncoder::begin(Capture::NRTurboJpegEncoder *encoder, const QImage &picture)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Started with the first picture: most sessions never need it.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_encoder = encoder;
        m_picture = picture;
        m_result.clear();
        m_queued = true;
        m_done = false;
    }
    m_cv.notify_all();
}

QByteArray NRCompanionEncoder::take()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return !m_queued; });
    m_done = false;
    m_encoder = nullptr;
    m_picture = QImage();
    return std::exchange(m_result, QByteArray());
}

bool NRCompanionEncoder::isDone() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_done;
}

void NRCompanionEncoder::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [this] { return m_stop || m_queued; });
        if (m_stop)
            return;
        Capture::NRTurboJpegEncoder *encoder = m_encoder;
        const QImage picture = m_picture;
        lock.unlock();
        QByteArray jpeg = encoder ? encoder->encode(picture, false) : QByteArray();
        lock.lock();
        m_result = std::move(jpeg);
        m_done = true;
        m_queued = false;
        m_cv.notify_all();
    }
}

} // namespace Norvik::Agent

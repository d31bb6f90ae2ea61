/*
 * Hands out pooled pixel buffers wrapped in QImages whose cleanup callback returns the buffer
 * through a ticket. The ticket holds a shared pointer to the pool, so the pool lives until its
 * last image is gone, and the destructor frees only the idle buffers. The pool keeps buffers of
 * one size: a new size discards the idle ones, and returned buffers of an old size are deleted.
 */
#include "Viewer/NRPictureBufferPool.h"

#include <QImageReader>

#include <limits>
#include <new>

namespace Norvik::Hub {

struct NRPictureBufferPool::Ticket
{
    std::shared_ptr<NRPictureBufferPool> pool;
    uchar *buffer = nullptr;
    qsizetype bytes = 0;
};

NRPictureBufferPool::NRPictureBufferPool(int keepBuffers)
    : m_keepBuffers(keepBuffers)
{
}

NRPictureBufferPool::~NRPictureBufferPool()
{
    for (uchar *buffer : m_free)
        delete[] buffer;
}

std::shared_ptr<NRPictureBufferPool> NRPictureBufferPool::create(int keepBuffers)
{
    return std::shared_ptr<NRPictureBufferPool>(new NRPictureBufferPool(keepBuffers));
}

QImage NRPictureBufferPool::take(int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    // The same ceiling as Qt's image reader puts on pictures, so a hostile
    // size costs no allocation at all.
    const qint64 bytes64 = qint64(width) * height * 4;
    // allocationLimit is in megabytes and 0 means no limit, hence the limitBytes > 0 test.
    const qint64 limitBytes = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    if ((limitBytes > 0 && bytes64 > limitBytes) || bytes64 > qint64(std::numeric_limits<qsizetype>::max() / 2))
        return {};
    const auto bytes = qsizetype(bytes64);

    uchar *buffer = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // Example: 1920x1080 needs 8294400 bytes; switching to 1280x720 frees every idle buffer of
        // the old size.
        if (bytes != m_bufferBytes) {
            for (uchar *old : m_free)
                delete[] old;
            m_free.clear();
            m_bufferBytes = bytes;
        }
        if (!m_free.empty()) {
            buffer = m_free.back();
            m_free.pop_back();
        }
    }
    if (!buffer) {
        buffer = new (std::nothrow) uchar[size_t(bytes)];
        if (!buffer)
            return {};
        std::lock_guard lock(m_mutex);
        ++m_allocations;
    }
    auto *ticket = new Ticket{shared_from_this(), buffer, bytes};
    QImage image(buffer, width, height, width * 4, QImage::Format_RGB32, &NRPictureBufferPool::giveBack, ticket);
    // giveBack puts the buffer back in the pool and frees the ticket.
    if (image.isNull()) {
        giveBack(ticket);
        return {};
    }
    return image;
}

void NRPictureBufferPool::giveBack(void *info)
{
    std::unique_ptr<Ticket> ticket(static_cast<Ticket *>(info));
    ticket->pool->keep(ticket->buffer, ticket->bytes);
}

void NRPictureBufferPool::keep(uchar *buffer, qsizetype bytes)
{
    std::lock_guard lock(m_mutex);
    // At most keepBuffers buffers stay idle; any extra ones are deleted.
    if (bytes == m_bufferBytes && int(m_free.size()) < m_keepBuffers)
        m_free.push_back(buffer);
    else
        delete[] buffer;
}

int NRPictureBufferPool::allocations() const
{
    std::lock_guard lock(m_mutex);
    return m_allocations;
}

} // namespace Norvik::Hub

#pragma once

#include <QImage>

#include <memory>
#include <mutex>
#include <vector>

namespace Norvik::Hub {

// Pixel buffers for decoded pictures, handed out as 32-bit QImages that give
// their buffer back when the last copy of the image goes (on whatever thread:
// the render thread may drop the canvas's picture). A steady stream of
// pictures of one size then writes into the same few buffers instead of
// fresh memory, which the system would first have to map and clear. Shared by
// the decoder and every image still alive, so either may go first.
class NRPictureBufferPool : public std::enable_shared_from_this<NRPictureBufferPool>
{
public:
    static std::shared_ptr<NRPictureBufferPool> create(int keepBuffers);
    ~NRPictureBufferPool();
    NRPictureBufferPool(const NRPictureBufferPool &) = delete;
    NRPictureBufferPool &operator=(const NRPictureBufferPool &) = delete;

    // A Format_RGB32 image of that size with undefined contents, or a null
    // image when the size is larger than the image reader's allocation limit
    // or there is no memory for it.
    QImage take(int width, int height);

    // For tests: buffers allocated since the pool was made.
    int allocations() const;

private:
    explicit NRPictureBufferPool(int keepBuffers);
    static void giveBack(void *ticket);
    void keep(uchar *buffer, qsizetype bytes);

    struct Ticket;
    mutable std::mutex m_mutex;
    std::vector<uchar *> m_free;
    qsizetype m_bufferBytes = 0;
    int m_keepBuffers = 0;
    int m_allocations = 0;
};

} // namespace Norvik::Hub

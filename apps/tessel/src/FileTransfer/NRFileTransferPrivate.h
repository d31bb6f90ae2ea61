#pragma once

#include "SideChannels/NRSafeFileStore.h"

#include "Norvik/Network/NRSha256.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>

#include <cerrno>
#include <unistd.h>

namespace Norvik::Agent {

inline QString nrConnectionEndedText()
{
    return QCoreApplication::translate("NRFileTransferUI", "The connection ended before the file was sent.");
}

inline QString nrFileChangedText()
{
    return QCoreApplication::translate("NRFileTransferUI", "The file changed while it was being sent.");
}

// Reads up to `size` bytes at `offset`; fewer only at the end of the file or on an error.
inline qint64 nrReadAt(int fd, char *buffer, qint64 size, qint64 offset)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer + done, size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

// The source of one upload. Worker-thread reads hold a reference, so the
// descriptor stays open until the last read in flight has finished; the
// engine sets `cancelled` to stop a running hash early.
struct NRFileTransferUpload
{
    int fd = -1;
    std::atomic<bool> cancelled{false};
    // Chunks are cut from blocks read ahead on a worker: the one being sent
    // and the next, so that the pump seldom waits for the disk.
    QByteArray block;
    qint64 blockStart = 0;
    QByteArray nextBlock;
    qint64 nextStart = -1;
    bool readInFlight = false;
    bool waitingForRead = false;
    bool pumpScheduled = false;

    ~NRFileTransferUpload()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// One incoming file: its folder, exclusive temporary file, running digest,
// how far it got and the timer that gives up on a silent sender.
struct NRFileTransferDownload
{
    NRSafeFileStore store;
    int fd = -1;
    QString tempName;
    Norvik::Network::NRSha256 hash;
    qint64 written = 0;
    // Where the disk writes that this file's commit waits for start.
    qint64 writebackFrom = 0;
    qint32 lastIndex = -1;
    std::unique_ptr<QTimer> idle;

    ~NRFileTransferDownload()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace Norvik::Agent

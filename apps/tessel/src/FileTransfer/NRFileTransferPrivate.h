#pragma once

#include "SideChannels/NRSafeFileStore.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>

#include <unistd.h>

namespace Norvik::Agent {

// The source of one upload. Worker-thread reads hold a reference, so the
// descriptor stays open until the last read in flight has finished; the
// engine sets `cancelled` to stop a running hash early.
struct NRFileTransferUpload
{
    int fd = -1;
    std::atomic<bool> cancelled{false};
    bool readInFlight = false;
    bool hasReady = false;
    QByteArray ready; // the next chunk, read and waiting for room in the relay
    qint64 readyEnd = 0; // file position after it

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
    QCryptographicHash hash{QCryptographicHash::Sha256};
    qint64 written = 0;
    qint32 lastIndex = -1;
    std::unique_ptr<QTimer> idle;

    ~NRFileTransferDownload()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace Norvik::Agent

// libFuzzer target for the incoming side of file transfer: the chunk frames
// (and sealed answers) a peer or the relay sends to an engine, and the
// FILE_RESULT texts the console matches to its uploads. Nothing may crash,
// read past its input, hang, or leave a file outside the download folder.
//
// Input: byte 0 chooses the mode (bit 0: a session key; bit 1: the console's
// "asked for" name filter; bit 2: permission off; bit 3: the rest is one
// FILE_RESULT text). Otherwise the rest is a run of records, each a 16-bit
// big-endian length and that many bytes: a chunk payload, framed (and sealed
// under the key) here, or, when its first byte is 0xFF, a whole message sent
// as it is.

#include "FileTransfer/NRFileTransfer.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRUploadConfirmations.h"

#include <QCoreApplication>
#include <QDir>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace {

const QByteArray kKey(32, '\x5a');
QString g_folder;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    const QString dir = QDir::tempPath() + QStringLiteral("/nr-fuzz-file-incoming");
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    qputenv("HOME", dir.toLocal8Bit());
    static auto *app = new QCoreApplication(*argc, *argv);
    Q_UNUSED(app);
    Norvik::Core::NRLogger::instance()->setMinLevel(Norvik::Core::NRLogLevel::Fatal);
    g_folder = dir + QStringLiteral("/downloads");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const quint8 mode = data[0];
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    if (mode & 0x08) {
        Norvik::Network::NRUploadConfirmations confirmations;
        confirmations.expect(QStringLiteral("t"), QStringLiteral("a.txt"), QStringLiteral("ABCD"));
        confirmations.handleTextMessage(QString::fromUtf8(rest));
        return 0;
    }
    {
        Norvik::Agent::NRFileTransfer engine(nullptr);
        engine.setDownloadDir(g_folder);
        engine.setSessionKey((mode & 0x01) ? kKey : QByteArray());
        if (mode & 0x02)
            engine.setIncomingNameFilter([](const QString &name) { return name.startsWith(QLatin1Char('a')); });
        const bool allowed = !(mode & 0x04);
        engine.setPermissionCheck([allowed] { return allowed; });
        std::atomic<quint32> sequence{0};
        qsizetype at = 0;
        while (at + 2 <= rest.size()) {
            const qsizetype length = (quint8(rest.at(at)) << 8) | quint8(rest.at(at + 1));
            at += 2;
            const QByteArray record = rest.mid(at, length);
            at += length;
            QByteArray message;
            if (!record.isEmpty() && quint8(record.at(0)) == 0xFF)
                message = record.mid(1);
            else
                message = Norvik::Network::NRFrameCodec::encodeOrSealFrame(sequence, 32, record, engine.sessionKey());
            engine.handleIncomingFrame(message);
        }
        QCoreApplication::processEvents();
    }
    // Whatever was stored goes, so that every input starts from an empty folder.
    QDir(g_folder).removeRecursively();
    return 0;
}

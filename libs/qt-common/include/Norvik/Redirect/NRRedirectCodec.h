#pragma once

#include "Norvik/Platform/NRPrinterInfo.h"
#include "Norvik/Platform/NRUsbDeviceInfo.h"
#include "Norvik/Redirect/NRRedirectMessageType.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

namespace Norvik::Redirect {

// Wire form of redirect messages: a 6-byte big-endian header (16-bit type,
// signed 32-bit body length) and the body. Pure functions; the channel holds
// all state.
class NRRedirectCodec
{
public:
    NRRedirectCodec() = delete;

    static constexpr int kHeaderSize = 6;
    static constexpr quint16 kFirstType = 0x20;
    static constexpr quint16 kLastType = 0x3F;
    static constexpr qint64 kMaxJobBytes = 67108864;       // 64 MiB
    static constexpr qint64 kMaxSingleMessageJob = 10420224;
    static constexpr qint64 kChunkBytes = 1048576;         // 1 MiB
    static constexpr int kChunkHeaderSize = 20;
    static constexpr int kMaxNameLength = 1024;

    static QByteArray encodeMessage(quint16 type, const QByteArray &body);

    // The reader's acceptance test. The relay socket also carries session and
    // tunnel frames, so anything that is not plainly a redirect message is
    // left alone: false, and type and body untouched.
    static bool decodeMessage(const QByteArray &message, quint16 *type, QByteArray *body);

    static QByteArray serializePrinterList(const QList<NRPrinterInfo> &printers);
    static QList<NRPrinterInfo> parsePrinterList(const QByteArray &body);
    static QByteArray serializeUsbDeviceList(const QList<NRUsbDeviceInfo> &devices);
    static QList<NRUsbDeviceInfo> parseUsbDeviceList(const QByteArray &body);

    // Body of a whole print job (0x22).
    static QByteArray encodePrintJob(const QString &printerName, const QByteArray &data, const QString &documentName);
    static bool decodePrintJob(const QByteArray &body, QString *printerName, QByteArray *data, QString *documentName);

    // Body of one chunk (0x25).
    static QByteArray encodeChunk(const QUuid &jobId, quint32 index, const QByteArray &slice);
    static bool decodeChunk(const QByteArray &body, QUuid *jobId, quint32 *index, QByteArray *slice);

    // dataSize / 1 MiB, rounded up.
    static qint64 chunkCountFor(qint64 dataSize);

    // Compact JSON of an object (keys come out in alphabetical order); an
    // unparsable or non-object body reads as an empty object.
    static QByteArray compactJson(const QJsonObject &object);
    static QJsonObject parseObject(const QByteArray &body);
};

} // namespace Norvik::Redirect

// libFuzzer target for the redirect message reader: the header test, every
// message type's body parser and the chunked print-job state across several
// messages of one input.
//
// Input: a sequence of records, each a 2-byte big-endian length and that many
// bytes, every record handed to one channel as one binary WebSocket message.
// Records shaped like print-job starts and chunks are built from the same
// bytes as well, so that the job bookkeeping is reached quickly.

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Redirect/NRRedirectChannel.h"
#include "Norvik/Redirect/NRRedirectCodec.h"

#include <QByteArray>
#include <QJsonObject>
#include <QUuid>

#include <cstddef>
#include <cstdint>

using Norvik::Redirect::NRRedirectChannel;
using Norvik::Redirect::NRRedirectCodec;
using Norvik::Redirect::NRRedirectTransport;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Records of dropped jobs would flood the fuzzer's output.
    Norvik::Core::NRLogger::instance()->setMinLevel(Norvik::Core::NRLogLevel::Fatal);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    NRRedirectChannel channel(static_cast<NRRedirectTransport *>(nullptr));

    // Whole input as one message, then as a stream of records.
    channel.onBinaryFrameReceived(input);

    // A fixed job id, so that generated chunks can meet a generated start.
    const QUuid jobId(QStringLiteral("6f1c2a7e-0b4d-4c55-9e11-3a5b7c9d0e21"));
    qsizetype pos = 0;
    while (pos + 2 <= input.size()) {
        const int length = (uchar(input[pos]) << 8) | uchar(input[pos + 1]);
        pos += 2;
        const QByteArray record = input.mid(pos, length);
        pos += record.size();
        channel.onBinaryFrameReceived(record);

        if (record.isEmpty())
            continue;
        switch (uchar(record[0]) % 4) {
        case 0: { // a start whose numbers come from the record
            // Up to 2 MiB, so that one- and two-chunk jobs can complete.
            const qint64 declared = record.size() > 3
                ? qint64((uchar(record[1]) << 8) | uchar(record[2])) * (1 + uchar(record[3]) % 32)
                : 1;
            const QByteArray body = NRRedirectCodec::compactJson(QJsonObject{
                {QStringLiteral("jobId"), jobId.toString(QUuid::WithoutBraces)},
                {QStringLiteral("dataSize"), declared},
                {QStringLiteral("chunkCount"), NRRedirectCodec::chunkCountFor(declared)},
                {QStringLiteral("printerName"), QString::fromUtf8(record.mid(4, 16))},
                {QStringLiteral("documentName"), QStringLiteral("fuzz")},
            });
            channel.onBinaryFrameReceived(NRRedirectCodec::encodeMessage(0x24, body));
            break;
        }
        case 1: // a chunk of this job with the record as index and data
            channel.onBinaryFrameReceived(NRRedirectCodec::encodeMessage(
                0x25, jobId.toRfc4122() + record.mid(1, 4).leftJustified(4, '\0') + record.mid(5)));
            break;
        case 2: // the record as a body of its own type byte
            channel.onBinaryFrameReceived(
                NRRedirectCodec::encodeMessage(quint16(0x20 + (uchar(record[0]) >> 2) % 0x20), record.mid(1)));
            break;
        default: { // the codec's parsers directly
            QString printer, document;
            QByteArray doc;
            NRRedirectCodec::decodePrintJob(record, &printer, &doc, &document);
            QUuid id;
            quint32 index = 0;
            QByteArray slice;
            NRRedirectCodec::decodeChunk(record, &id, &index, &slice);
            NRRedirectCodec::parsePrinterList(record);
            NRRedirectCodec::parseUsbDeviceList(record);
            break;
        }
        }
    }
    return 0;
}

#include "Norvik/Redirect/NRRedirectChannel.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Redirect/NRRedirectCodec.h"
#include "Norvik/Redirect/NRRedirectTransport.h"

#include <QJsonObject>
#include <QJsonValue>

#include <utility>

namespace Norvik::Redirect {

namespace {

constexpr qint64 kUsbListGapMs = 1000;
constexpr qint64 kUsbGapLogEveryMs = 10000;

QString text(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toString();
}

} // namespace

NRRedirectChannel::NRRedirectChannel(NRRedirectTransport *transport, QObject *parent)
    : QObject(parent)
    , transport(transport)
{
    if (transport)
        connect(transport, &NRRedirectTransport::binaryMessageReceived, this, &NRRedirectChannel::onBinaryFrameReceived);
}

NRRedirectChannel::~NRRedirectChannel() = default;

void NRRedirectChannel::sendMessage(quint16 type, const QByteArray &body)
{
    if (!transport || !transport->isConnected())
        return;
    transport->sendUnthrottled(NRRedirectCodec::encodeMessage(type, body));
}

void NRRedirectChannel::requestPrinterList()
{
    sendMessage(quint16(NRRedirectMessageType::PrinterListRequest), {});
}

void NRRedirectChannel::sendPrinterList(const QList<NRPrinterInfo> &printers)
{
    sendMessage(quint16(NRRedirectMessageType::PrinterList), NRRedirectCodec::serializePrinterList(printers));
}

bool NRRedirectChannel::sendPrintJob(const QString &printerName, const QByteArray &data, const QString &documentName)
{
    if (!transport || !transport->isConnected())
        return false;

    const qint64 size = data.size();
    if (size > NRRedirectCodec::kMaxJobBytes) {
        NR_LOG_WARN(QStringLiteral("Print job not sent: over the size limit"), {QStringLiteral("bytes"), size},
                    {QStringLiteral("limit"), NRRedirectCodec::kMaxJobBytes});
        return false;
    }

    if (size <= NRRedirectCodec::kMaxSingleMessageJob) {
        sendMessage(quint16(NRRedirectMessageType::PrintJob),
                    NRRedirectCodec::encodePrintJob(printerName, data, documentName));
        return true;
    }

    const QUuid jobId = QUuid::createUuid();
    const qint64 chunkCount = NRRedirectCodec::chunkCountFor(size);
    sendMessage(quint16(NRRedirectMessageType::PrintJobStart),
                NRRedirectCodec::compactJson(QJsonObject{
                    {QStringLiteral("chunkCount"), chunkCount},
                    {QStringLiteral("dataSize"), size},
                    {QStringLiteral("documentName"), documentName},
                    {QStringLiteral("jobId"), jobId.toString(QUuid::WithoutBraces)},
                    {QStringLiteral("printerName"), printerName},
                }));
    for (qint64 index = 0; index < chunkCount; ++index) {
        const qint64 offset = index * NRRedirectCodec::kChunkBytes;
        const QByteArray slice = data.mid(offset, NRRedirectCodec::kChunkBytes);
        sendMessage(quint16(NRRedirectMessageType::PrintJobChunk),
                    NRRedirectCodec::encodeChunk(jobId, quint32(index), slice));
    }
    return true;
}

void NRRedirectChannel::requestUsbDeviceList()
{
    sendMessage(quint16(NRRedirectMessageType::UsbListRequest), {});
}

void NRRedirectChannel::sendUsbDeviceList(const QList<NRUsbDeviceInfo> &devices)
{
    sendMessage(quint16(NRRedirectMessageType::UsbDeviceList), NRRedirectCodec::serializeUsbDeviceList(devices));
}

void NRRedirectChannel::requestUsbAttach(const QString &busId)
{
    sendMessage(quint16(NRRedirectMessageType::UsbAttach),
                NRRedirectCodec::compactJson(QJsonObject{{QStringLiteral("busId"), busId}}));
}

void NRRedirectChannel::requestUsbDetach(const QString &busId)
{
    sendMessage(quint16(NRRedirectMessageType::UsbDetach),
                NRRedirectCodec::compactJson(QJsonObject{{QStringLiteral("busId"), busId}}));
}

void NRRedirectChannel::sendUsbStatus(const QString &busId, NRUsbRedirectStatus status, const QString &message)
{
    QJsonObject o{
        {QStringLiteral("busId"), busId},
        {QStringLiteral("status"), int(status)},
    };
    if (!message.isEmpty())
        o.insert(QStringLiteral("message"), message);
    sendMessage(quint16(NRRedirectMessageType::UsbStatus), NRRedirectCodec::compactJson(o));
}

void NRRedirectChannel::sendPrintJobStatus(const QString &jobId, NRPrintJobStatus status, const QString &message)
{
    sendMessage(quint16(NRRedirectMessageType::PrintJobStatus),
                NRRedirectCodec::compactJson(QJsonObject{
                    {QStringLiteral("jobId"), jobId},
                    {QStringLiteral("message"), message},
                    {QStringLiteral("status"), qint32(status)},
                }));
}

void NRRedirectChannel::setPrintAllowedCheck(std::function<bool()> check)
{
    printAllowedCheck = std::move(check);
}

void NRRedirectChannel::onBinaryFrameReceived(const QByteArray &data)
{
    quint16 type = 0;
    QByteArray body;
    if (!NRRedirectCodec::decodeMessage(data, &type, &body))
        return;
    dispatchMessage(type, body);
}

void NRRedirectChannel::dispatchMessage(quint16 type, const QByteArray &body)
{
    switch (NRRedirectMessageType(type)) {
    case NRRedirectMessageType::PrinterListRequest:
        Q_EMIT printerListReceived({});
        break;
    case NRRedirectMessageType::PrinterList:
        Q_EMIT printerListReceived(NRRedirectCodec::parsePrinterList(body));
        break;
    case NRRedirectMessageType::PrintJob: {
        QString printerName;
        QString documentName;
        QByteArray document;
        if (NRRedirectCodec::decodePrintJob(body, &printerName, &document, &documentName))
            Q_EMIT printJobReceived(printerName, document, documentName);
        break;
    }
    case NRRedirectMessageType::PrintJobStatus: {
        const QJsonObject o = NRRedirectCodec::parseObject(body);
        Q_EMIT printJobStatusReceived(text(o, "jobId"),
                                      NRPrintJobStatus(o.value(QLatin1String("status")).toInt()),
                                      text(o, "message"));
        break;
    }
    case NRRedirectMessageType::PrintJobStart:
        handlePrintJobStart(body);
        break;
    case NRRedirectMessageType::PrintJobChunk:
        handlePrintJobChunk(body);
        break;
    case NRRedirectMessageType::UsbListRequest:
        if (passUsbListGate())
            Q_EMIT usbDeviceListReceived({});
        break;
    case NRRedirectMessageType::UsbDeviceList:
        Q_EMIT usbDeviceListReceived(NRRedirectCodec::parseUsbDeviceList(body));
        break;
    case NRRedirectMessageType::UsbAttach:
        Q_EMIT usbAttachRequested(text(NRRedirectCodec::parseObject(body), "busId"));
        break;
    case NRRedirectMessageType::UsbDetach:
        Q_EMIT usbDetachRequested(text(NRRedirectCodec::parseObject(body), "busId"));
        break;
    case NRRedirectMessageType::UsbStatus: {
        const QJsonObject o = NRRedirectCodec::parseObject(body);
        Q_EMIT usbStatusReceived(text(o, "busId"),
                                 NRUsbRedirectStatus(quint8(o.value(QLatin1String("status")).toInt())),
                                 text(o, "message"));
        break;
    }
    }
    // Types 0x26, 0x27 and 0x2D to 0x3F fall through the switch and do nothing.
}

bool NRRedirectChannel::passUsbListGate()
{
    if (usbListAnswerTimer.isValid() && usbListAnswerTimer.elapsed() < kUsbListGapMs) {
        ++unansweredUsbListRequests;
        if (!usbGapLogTimer.isValid() || usbGapLogTimer.elapsed() >= kUsbGapLogEveryMs) {
            NR_LOG_INFO(QStringLiteral("USB list request inside the one-second gap - not answered"),
                        {QStringLiteral("notAnsweredSinceLastLine"), unansweredUsbListRequests});
            unansweredUsbListRequests = 0;
            usbGapLogTimer.start();
        }
        return false;
    }
    usbListAnswerTimer.start();
    return true;
}

void NRRedirectChannel::handlePrintJobStart(const QByteArray &body)
{
    purgeStaleJobs();

    const QJsonObject o = NRRedirectCodec::parseObject(body);
    const QString idText = text(o, "jobId");
    const QUuid jobId(idText);
    const qint64 dataSize = o.value(QLatin1String("dataSize")).toInteger();
    const qint64 chunkCount = o.value(QLatin1String("chunkCount")).toInteger();
    const QString printerName = text(o, "printerName");
    const QString documentName = text(o, "documentName");

    const bool valid = !jobId.isNull() && dataSize >= 1 && dataSize <= NRRedirectCodec::kMaxJobBytes
        && chunkCount == NRRedirectCodec::chunkCountFor(dataSize)
        && printerName.size() <= NRRedirectCodec::kMaxNameLength
        && documentName.size() <= NRRedirectCodec::kMaxNameLength;
    if (!valid) {
        NR_LOG_WARN(QStringLiteral("Print job dropped: its start is not one this receiver takes"),
                    {QStringLiteral("bytes"), dataSize}, {QStringLiteral("chunks"), chunkCount},
                    {QStringLiteral("limit"), NRRedirectCodec::kMaxJobBytes});
        if (!jobId.isNull())
            pendingJobs.remove(jobId);
        return;
    }

    if (printAllowedCheck && !printAllowedCheck()) {
        NR_LOG_INFO(QStringLiteral("Print job refused at its start (printing is not allowed)"),
                    {QStringLiteral("bytes"), dataSize});
        pendingJobs.remove(jobId);
        Q_EMIT printJobRefused(idText, printerName, documentName);
        return;
    }

    if (!pendingJobs.contains(jobId) && pendingJobs.size() >= 2) {
        NR_LOG_WARN(QStringLiteral("Print job dropped: too many jobs arriving at once"),
                    {QStringLiteral("held"), qint64(pendingJobs.size())});
        return;
    }

    NRPendingPrintJob job;
    job.printerName = printerName;
    job.documentName = documentName;
    job.declaredSize = dataSize;
    job.chunkCount = qint32(chunkCount);
    job.data.reserve(dataSize);
    job.lastActivity.start();
    pendingJobs.insert(jobId, std::move(job));
}

void NRRedirectChannel::handlePrintJobChunk(const QByteArray &body)
{
    QUuid jobId;
    quint32 index = 0;
    QByteArray slice;
    if (!NRRedirectCodec::decodeChunk(body, &jobId, &index, &slice))
        return;

    purgeStaleJobs();

    auto it = pendingJobs.find(jobId);
    if (it == pendingJobs.end())
        return;
    NRPendingPrintJob &job = it.value();

    const bool accepted = index == job.nextIndex && slice.size() <= NRRedirectCodec::kChunkBytes
        && job.declaredSize >= qint64(job.data.size()) + slice.size();
    if (!accepted) {
        NR_LOG_WARN(QStringLiteral("Print job dropped: a chunk out of order or past the declared size"),
                    {QStringLiteral("index"), qint64(index)}, {QStringLiteral("expected"), qint64(job.nextIndex)},
                    {QStringLiteral("bytes"), qint64(slice.size())});
        pendingJobs.erase(it);
        return;
    }

    job.data.append(slice);
    ++job.nextIndex;
    job.lastActivity.start();

    if (qint64(job.nextIndex) < qint64(job.chunkCount))
        return;

    if (qint64(job.data.size()) == job.declaredSize) {
        const NRPendingPrintJob done = std::move(job);
        pendingJobs.erase(it);
        currentJobId = jobId.toString(QUuid::WithoutBraces);
        Q_EMIT printJobReceived(done.printerName, done.data, done.documentName);
        currentJobId.clear();
        return;
    }
    NR_LOG_WARN(QStringLiteral("Print job dropped: its last chunk left it short of the declared size"),
                {QStringLiteral("bytes"), qint64(job.data.size())}, {QStringLiteral("declared"), job.declaredSize});
    pendingJobs.erase(it);
}

void NRRedirectChannel::purgeStaleJobs()
{
    for (auto it = pendingJobs.begin(); it != pendingJobs.end();) {
        if (it->lastActivity.elapsed() > staleJobTimeoutMs) {
            NR_LOG_WARN(QStringLiteral("Print job dropped: no chunk reached it for too long"),
                        {QStringLiteral("bytes"), qint64(it->data.size())},
                        {QStringLiteral("declared"), it->declaredSize});
            it = pendingJobs.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace Norvik::Redirect

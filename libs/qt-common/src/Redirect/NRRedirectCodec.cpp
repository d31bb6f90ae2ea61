#include "Norvik/Redirect/NRRedirectCodec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QtEndian>

namespace Norvik::Redirect {

namespace {

void appendBe16(QByteArray &out, quint16 v)
{
    char b[2];
    qToBigEndian<quint16>(v, b);
    out.append(b, 2);
}

void appendBe32(QByteArray &out, quint32 v)
{
    char b[4];
    qToBigEndian<quint32>(v, b);
    out.append(b, 4);
}

QJsonArray parseArray(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return {};
    return doc.array();
}

QByteArray compactArray(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace

QByteArray NRRedirectCodec::encodeMessage(quint16 type, const QByteArray &body)
{
    QByteArray out;
    out.reserve(kHeaderSize + body.size());
    appendBe16(out, type);
    appendBe32(out, static_cast<quint32>(static_cast<qint32>(body.size())));
    out.append(body);
    return out;
}

bool NRRedirectCodec::decodeMessage(const QByteArray &message, quint16 *type, QByteArray *body)
{
    if (message.size() < kHeaderSize)
        return false;
    const auto *p = reinterpret_cast<const uchar *>(message.constData());
    const quint16 t = qFromBigEndian<quint16>(p);
    if (t < kFirstType || t > kLastType)
        return false;
    const qint32 length = qFromBigEndian<qint32>(p + 2);
    if (length < 0 || qint64(message.size()) < qint64(length) + kHeaderSize)
        return false;
    *type = t;
    *body = message.mid(kHeaderSize, length);
    return true;
}

QByteArray NRRedirectCodec::compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject NRRedirectCodec::parseObject(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    return doc.object();
}

QByteArray NRRedirectCodec::serializePrinterList(const QList<NRPrinterInfo> &printers)
{
    QJsonArray array;
    for (const NRPrinterInfo &p : printers) {
        array.append(QJsonObject{
            {QStringLiteral("driver"), p.driver},
            {QStringLiteral("isDefault"), p.isDefault},
            {QStringLiteral("isNetwork"), p.isNetwork},
            {QStringLiteral("name"), p.name},
            {QStringLiteral("port"), p.port},
        });
    }
    return compactArray(array);
}

QList<NRPrinterInfo> NRRedirectCodec::parsePrinterList(const QByteArray &body)
{
    QList<NRPrinterInfo> printers;
    const QJsonArray array = parseArray(body);
    printers.reserve(array.size());
    for (const QJsonValue &v : array) {
        const QJsonObject o = v.toObject();
        NRPrinterInfo p;
        p.name = o.value(QLatin1String("name")).toString();
        p.driver = o.value(QLatin1String("driver")).toString();
        p.port = o.value(QLatin1String("port")).toString();
        p.isDefault = o.value(QLatin1String("isDefault")).toBool();
        p.isNetwork = o.value(QLatin1String("isNetwork")).toBool();
        printers.append(p);
    }
    return printers;
}

QByteArray NRRedirectCodec::serializeUsbDeviceList(const QList<NRUsbDeviceInfo> &devices)
{
    QJsonArray array;
    for (const NRUsbDeviceInfo &d : devices) {
        array.append(QJsonObject{
            {QStringLiteral("busId"), d.busId},
            {QStringLiteral("isShared"), d.isShared},
            {QStringLiteral("manufacturer"), d.manufacturer},
            {QStringLiteral("product"), d.product},
            {QStringLiteral("productId"), int(d.productId)},
            {QStringLiteral("serial"), d.serial},
            {QStringLiteral("vendorId"), int(d.vendorId)},
        });
    }
    return compactArray(array);
}

QList<NRUsbDeviceInfo> NRRedirectCodec::parseUsbDeviceList(const QByteArray &body)
{
    QList<NRUsbDeviceInfo> devices;
    const QJsonArray array = parseArray(body);
    devices.reserve(array.size());
    for (const QJsonValue &v : array) {
        const QJsonObject o = v.toObject();
        NRUsbDeviceInfo d;
        d.vendorId = static_cast<quint16>(o.value(QLatin1String("vendorId")).toInteger());
        d.productId = static_cast<quint16>(o.value(QLatin1String("productId")).toInteger());
        d.manufacturer = o.value(QLatin1String("manufacturer")).toString();
        d.product = o.value(QLatin1String("product")).toString();
        d.serial = o.value(QLatin1String("serial")).toString();
        d.busId = o.value(QLatin1String("busId")).toString();
        d.isShared = o.value(QLatin1String("isShared")).toBool();
        devices.append(d);
    }
    return devices;
}

QByteArray NRRedirectCodec::encodePrintJob(const QString &printerName, const QByteArray &data,
                                           const QString &documentName)
{
    const QByteArray header = compactJson(QJsonObject{
        {QStringLiteral("dataSize"), qint64(data.size())},
        {QStringLiteral("documentName"), documentName},
        {QStringLiteral("printerName"), printerName},
    });
    QByteArray body;
    body.reserve(4 + header.size() + data.size());
    appendBe32(body, static_cast<quint32>(static_cast<qint32>(header.size())));
    body.append(header);
    body.append(data);
    return body;
}

bool NRRedirectCodec::decodePrintJob(const QByteArray &body, QString *printerName, QByteArray *data,
                                     QString *documentName)
{
    if (body.size() < 4)
        return false;
    const qint32 headerLength = qFromBigEndian<qint32>(reinterpret_cast<const uchar *>(body.constData()));
    if (headerLength < 0 || qint64(headerLength) > qint64(body.size()) - 4)
        return false;
    const QJsonObject header = parseObject(body.mid(4, headerLength));
    *printerName = header.value(QLatin1String("printerName")).toString();
    *documentName = header.value(QLatin1String("documentName")).toString();
    *data = body.mid(4 + headerLength);
    return true;
}

QByteArray NRRedirectCodec::encodeChunk(const QUuid &jobId, quint32 index, const QByteArray &slice)
{
    QByteArray body;
    body.reserve(kChunkHeaderSize + slice.size());
    body.append(jobId.toRfc4122());
    appendBe32(body, index);
    body.append(slice);
    return body;
}

bool NRRedirectCodec::decodeChunk(const QByteArray &body, QUuid *jobId, quint32 *index, QByteArray *slice)
{
    if (body.size() < kChunkHeaderSize)
        return false;
    *jobId = QUuid::fromRfc4122(QByteArrayView(body.constData(), 16));
    *index = qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(body.constData()) + 16);
    *slice = body.mid(kChunkHeaderSize);
    return true;
}

qint64 NRRedirectCodec::chunkCountFor(qint64 dataSize)
{
    return (dataSize + kChunkBytes - 1) / kChunkBytes;
}

} // namespace Norvik::Redirect

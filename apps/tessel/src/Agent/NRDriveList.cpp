#include "Agent/NRDriveList.h"

#include "Agent/NRToolRunner.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace Norvik::Agent {

namespace {

// Older lsblk versions write numbers and flags as strings.
qint64 number(const QJsonValue &v)
{
    if (v.isDouble())
        return qint64(v.toDouble());
    return v.toString().toLongLong();
}

bool flag(const QJsonValue &v)
{
    if (v.isBool())
        return v.toBool();
    return v.toString() == QLatin1String("1") || v.toString() == QLatin1String("true") || v.toInt() == 1;
}

} // namespace

QJsonArray NRDriveList::parse(const QByteArray &lsblkJson)
{
    QJsonArray drives;
    const QJsonArray devices = QJsonDocument::fromJson(lsblkJson).object().value(QStringLiteral("blockdevices")).toArray();
    for (const QJsonValue &value : devices) {
        const QJsonObject dev = value.toObject();
        if (dev.value(QStringLiteral("type")).toString() != QLatin1String("disk"))
            continue;
        QJsonObject drive{{QStringLiteral("model"), dev.value(QStringLiteral("model")).toString().trimmed()}};
        const QString serial = dev.value(QStringLiteral("serial")).toString().trimmed();
        if (!serial.isEmpty())
            drive.insert(QStringLiteral("serialNumber"), serial);
        drive.insert(QStringLiteral("sizeGB"), number(dev.value(QStringLiteral("size"))) / (1024LL * 1024 * 1024));
        const QString tran = dev.value(QStringLiteral("tran")).toString();
        if (!tran.isEmpty())
            drive.insert(QStringLiteral("interface"), tran);
        drive.insert(QStringLiteral("mediaType"), flag(dev.value(QStringLiteral("rm"))) ? QStringLiteral("Removable Media")
                                                                                         : QStringLiteral("Fixed hard disk media"));
        drives.append(drive);
    }
    return drives;
}

QJsonArray NRDriveList::readSystem()
{
    return parse(NRToolRunner::run(QStringLiteral("/usr/bin/lsblk"),
                                   {QStringLiteral("-J"), QStringLiteral("-b"), QStringLiteral("-d"), QStringLiteral("-o"),
                                    QStringLiteral("NAME,TYPE,MODEL,SERIAL,SIZE,TRAN,RM")}));
}

} // namespace Norvik::Agent

/*
 * Builds the request body that registers one device through the bulk call, reads the counts and
 * the first device's details from the answer, and turns a skip reason into a translated message.
 * The body always holds a one-element "devices" array, and the reader looks only at that first
 * entry.
 */
#include "App/NRBulkRegister.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QVariantMap>

namespace Norvik::Tessel {

QJsonObject bulkRegisterBody(const BulkRegisterEntry &entry)
{
    QJsonObject device{{QStringLiteral("host"), entry.host.trimmed()}};
    const QString name = entry.displayName.trimmed();
    // A display name that is blank after trimming is left out rather than sent empty.
    if (!name.isEmpty())
        device.insert(QStringLiteral("displayName"), name);
    const struct
    {
        const char *flag;
        const char *port;
        bool enabled;
        int number;
    } protocols[] = {
        {"rdpEnabled", "rdpPort", entry.rdpEnabled, entry.rdpPort},
        {"vncEnabled", "vncPort", entry.vncEnabled, entry.vncPort},
        {"sshEnabled", "sshPort", entry.sshEnabled, entry.sshPort},
        {"telnetEnabled", "telnetPort", entry.telnetEnabled, entry.telnetPort},
    };
    // Every protocol's flag is sent, on or off. A port is sent only when its protocol is on and
    // the port is positive, so rdpEnabled true with rdpPort 0 sends the flag alone.
    for (const auto &p : protocols) {
        device.insert(QLatin1String(p.flag), p.enabled);
        if (p.enabled && p.number > 0)
            device.insert(QLatin1String(p.port), p.number);
    }
    return QJsonObject{{QStringLiteral("devices"), QJsonArray{device}}};
}

BulkRegisterResult parseBulkRegisterResult(const QJsonObject &body)
{
    BulkRegisterResult result;
    const QJsonObject data = body.value(QStringLiteral("data")).toObject();
    result.created = data.value(QStringLiteral("created")).toInt(0);
    result.updated = data.value(QStringLiteral("updated")).toInt(0);
    result.skipped = data.value(QStringLiteral("skipped")).toInt(0);
    const QJsonArray devices = data.value(QStringLiteral("devices")).toArray();
    // Counts missing from the answer stay 0. With no devices, the protocols, reason and sharedWith
    // stay empty.
    if (devices.isEmpty())
        return result;
    const QJsonObject first = devices.first().toObject();
    for (const QJsonValue &p : first.value(QStringLiteral("protocols")).toArray())
        result.protocols.append(p.toString());
    result.reason = first.value(QStringLiteral("reason")).toString();
    for (const QJsonValue &v : first.value(QStringLiteral("sharedWith")).toArray()) {
        const QJsonObject shared = v.toObject();
        result.sharedWith.append(QVariantMap{{QStringLiteral("id"), shared.value(QStringLiteral("id")).toString()},
                                             {QStringLiteral("name"), shared.value(QStringLiteral("name")).toString()}});
    }
    return result;
}

QString bulkRegisterSkipMessage(const QString &reason, const QString &host)
{
    // QT_TRANSLATE_NOOP only marks the texts for extraction; translate looks them up at run time
    // in the same context. Any reason other than the two named ones, an empty one included, gets
    // this default text, with the host in place of %1.
    const char *text = QT_TRANSLATE_NOOP("NRBulkRegister", "%1: 응답하는 프로토콜이 없어 등록하지 않았습니다.");
    if (reason == QLatin1String("address-shared"))
        text = QT_TRANSLATE_NOOP(
            "NRBulkRegister",
            "%1: 같은 주소에 장치가 이미 둘 이상 있어 등록하지 않았습니다. 장치 목록에서 그 주소의 장치를 정리한 뒤 "
            "다시 시도하세요.");
    else if (reason == QLatin1String("not-allowed"))
        text = QT_TRANSLATE_NOOP("NRBulkRegister", "%1: 이 서버는 이 주소에 접속하지 않습니다. 주소를 확인하세요.");
    return QCoreApplication::translate("NRBulkRegister", text).arg(host);
}

} // namespace Norvik::Tessel

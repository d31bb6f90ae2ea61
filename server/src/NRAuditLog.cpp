#include "NRAuditLog.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <QUuid>

namespace Norvik::Server {

NRAuditLog::NRAuditLog(NRServerDatabase &db)
    : m_db(db)
{
}

QString NRAuditLog::record(const QString &tenantId, const QString &actorId, const QString &actorName, const Entry &entry,
                        qint64 createdAtMs)
{
    const qint64 at = createdAtMs >= 0 ? createdAtMs : QDateTime::currentMSecsSinceEpoch();
    const QString hostname = entry.deviceId.isEmpty()
                                 ? QString()
                                 : [&] {
                                       QSqlQuery q = m_db.run(QStringLiteral("SELECT hostname FROM devices WHERE id = ?"),
                                                              {entry.deviceId});
                                       return q.next() ? q.value(0).toString() : QString();
                                   }();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const bool ok = m_db.exec(QStringLiteral("INSERT INTO audit_entries (id, tenant_id, action, technician_id, technician_name,"
                                    " device_id, device_hostname, session_id, details, facts, created_at)"
                                    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                     {id, tenantId, entry.action, actorId, actorName, entry.deviceId, hostname, entry.sessionId,
                      entry.details, QString::fromUtf8(QJsonDocument(entry.facts).toJson(QJsonDocument::Compact)), at});
    return ok ? id : QString();
}

QJsonObject NRAuditLog::page(const QString &tenantId, const QString &action, int page, int limit)
{
    QString where = QStringLiteral(" WHERE tenant_id = ?");
    QVariantList binds{tenantId};
    if (!action.isEmpty()) {
        where += QStringLiteral(" AND action = ?");
        binds.append(action);
    }
    QSqlQuery count = m_db.run(QStringLiteral("SELECT COUNT(*) FROM audit_entries") + where, binds);
    const int total = count.next() ? count.value(0).toInt() : 0;
    QVariantList pageBinds = binds;
    pageBinds << limit << qint64(page - 1) * limit;
    QSqlQuery q = m_db.run(QStringLiteral("SELECT id, action, technician_id, technician_name, device_hostname,"
                                          " session_id, details, facts, created_at FROM audit_entries")
                               + where + QStringLiteral(" ORDER BY created_at DESC, rowid DESC LIMIT ? OFFSET ?"),
                           pageBinds);
    QJsonArray items;
    while (q.next()) {
        QJsonObject item = QJsonDocument::fromJson(q.value(7).toString().toUtf8()).object();
        item.insert(QStringLiteral("id"), q.value(0).toString());
        item.insert(QStringLiteral("action"), q.value(1).toString());
        item.insert(QStringLiteral("technicianId"), q.value(2).toString());
        item.insert(QStringLiteral("technicianName"), q.value(3).toString());
        item.insert(QStringLiteral("deviceHostname"), q.value(4).toString());
        item.insert(QStringLiteral("sessionId"), q.value(5).toString());
        item.insert(QStringLiteral("details"), q.value(6).toString());
        item.insert(QStringLiteral("createdAt"),
                    QDateTime::fromMSecsSinceEpoch(q.value(8).toLongLong(), QTimeZone::utc()).toString(Qt::ISODateWithMs));
        items.append(item);
    }
    return {{QStringLiteral("items"), items}, {QStringLiteral("total"), total}, {QStringLiteral("limit"), limit}};
}

} // namespace Norvik::Server

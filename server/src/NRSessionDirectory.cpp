/*
 * Reads and writes session rows for the console: paged session and recording lists, end times,
 * recording downloads and seeded test sessions. All list reads share one base query that joins a
 * session to its device, its technician and an optional facts row, and list turns those rows into
 * JSON. Statuses are translated between the console's names and the stored ones, so callers pass
 * and receive the console's names.
 */
#include "NRSessionDirectory.h"

#include "NRServerCrypto.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTimeZone>
#include <QUuid>

namespace Norvik::Server {

namespace {

// list reads the columns by these positions, 0 to 10. The device join is inner, so a session
// without a device row is left out; the user and facts joins are outer, so such a session still
// appears, with an empty name and no end.
const QString kSessionRows = QStringLiteral(
    "SELECT s.id, s.device_id, d.hostname, s.technician_id, COALESCE(u.email, ''), s.status, s.created_at,"
    " f.ended_at, f.recording_path, s.gateway_protocol, f.shared_by_tenant_name"
    " FROM sessions s JOIN devices d ON d.id = s.device_id LEFT JOIN users u ON u.id = s.technician_id"
    " LEFT JOIN session_facts f ON f.session_id = s.id");

QString iso(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(Qt::ISODateWithMs);
}

} // namespace

NRSessionDirectory::NRSessionDirectory(NRServerDatabase &db)
    : m_db(db)
{
}

// CONNECTING is stored as PENDING and TERMINATED as ENDED; consoleStatus maps them back, and every
// other status passes through unchanged.
QString NRSessionDirectory::storedStatus(const QString &consoleStatus)
{
    if (consoleStatus == QLatin1String("CONNECTING"))
        return QStringLiteral("PENDING");
    if (consoleStatus == QLatin1String("TERMINATED"))
        return QStringLiteral("ENDED");
    return consoleStatus;
}

QString NRSessionDirectory::consoleStatus(const QString &storedStatus)
{
    if (storedStatus == QLatin1String("PENDING"))
        return QStringLiteral("CONNECTING");
    if (storedStatus == QLatin1String("ENDED"))
        return QStringLiteral("TERMINATED");
    return storedStatus;
}

QJsonObject NRSessionDirectory::list(const QString &where, const QVariantList &binds, int page, int limit,
                                     bool recording)
{
    // The count wraps the same rows and where clause in a subquery, so total covers every match
    // while items hold one page; where must begin with a space.
    QSqlQuery count = m_db.run(QStringLiteral("SELECT COUNT(*) FROM (") + kSessionRows + where + QStringLiteral(")"),
                               binds);
    const int total = count.next() ? count.value(0).toInt() : 0;
    QVariantList pageBinds = binds;
    // page 3 with limit 20 gives OFFSET 40, computed in 64 bits; rows come newest first, with
    // rowid as tie-break.
    pageBinds << limit << qint64(page - 1) * limit;
    QSqlQuery q = m_db.run(kSessionRows + where + QStringLiteral(" ORDER BY s.created_at DESC, s.rowid DESC LIMIT ? OFFSET ?"),
                           pageBinds);
    QJsonArray items;
    while (q.next()) {
        const qint64 started = q.value(6).toLongLong();
        QJsonObject item{{QStringLiteral("id"), q.value(0).toString()},
                         {QStringLiteral("deviceId"), q.value(1).toString()},
                         {QStringLiteral("deviceHostname"), q.value(2).toString()},
                         {QStringLiteral("technicianId"), q.value(3).toString()},
                         {QStringLiteral("technicianName"), q.value(4).toString()},
                         {QStringLiteral("startedAt"), iso(started)}};
        // The end appears only when the facts row holds one; the duration is whole seconds,
        // rounded down and never negative: start 1000, end 62500 gives 61.
        if (!q.value(7).isNull()) {
            const qint64 ended = q.value(7).toLongLong();
            item.insert(QStringLiteral("endedAt"), iso(ended));
            item.insert(QStringLiteral("durationSeconds"), qMax<qint64>(0, (ended - started) / 1000));
        }
        if (recording) {
            item.insert(QStringLiteral("recordingPath"), q.value(8).toString());
        } else {
            item.insert(QStringLiteral("status"), consoleStatus(q.value(5).toString()));
            if (!q.value(9).toString().isEmpty())
                item.insert(QStringLiteral("gatewayProtocol"), q.value(9).toString());
            if (!q.value(10).isNull())
                item.insert(QStringLiteral("sharedBy"), QJsonObject{{QStringLiteral("tenantName"), q.value(10).toString()}});
        }
        items.append(item);
    }
    return {{QStringLiteral("items"), items}, {QStringLiteral("total"), total}, {QStringLiteral("limit"), limit}};
}

QJsonObject NRSessionDirectory::page(const QString &tenantId, const QString &status, int page, int limit)
{
    QString where = QStringLiteral(" WHERE s.tenant_id = ?");
    QVariantList binds{tenantId};
    if (!status.isEmpty()) {
        where += QStringLiteral(" AND s.status = ?");
        binds << storedStatus(status);
    }
    return list(where, binds, page, limit, false);
}

QJsonObject NRSessionDirectory::recordings(const QString &tenantId, int page, int limit)
{
    // COALESCE also leaves out sessions that have no facts row.
    return list(QStringLiteral(" WHERE s.tenant_id = ? AND COALESCE(f.recording_path, '') <> ''"), {tenantId}, page,
                limit, true);
}

bool NRSessionDirectory::markEnded(const QString &sessionId, qint64 endedAtMs)
{
    // A negative time means now. On conflict only ended_at changes, so a stored recording path or
    // sharer stays.
    const qint64 at = endedAtMs >= 0 ? endedAtMs : QDateTime::currentMSecsSinceEpoch();
    return m_db.exec(QStringLiteral("INSERT INTO session_facts (session_id, ended_at) VALUES (?, ?)"
                                    " ON CONFLICT(session_id) DO UPDATE SET ended_at = excluded.ended_at"),
                     {sessionId, at});
}

std::optional<NRSessionDirectory::RecordingFile> NRSessionDirectory::recordingFile(const QString &tenantId,
                                                                                const QString &sessionId)
{
    // The inner joins return a file only when the session is in the tenant and has a non-empty
    // path and a stored recording.
    QSqlQuery q = m_db.run(QStringLiteral("SELECT r.bytes, r.cut_after, f.recording_path FROM sessions s"
                                          " JOIN session_facts f ON f.session_id = s.id"
                                          " JOIN session_recording_files r ON r.session_id = s.id"
                                          " WHERE s.id = ? AND s.tenant_id = ? AND f.recording_path <> ''"),
                           {sessionId, tenantId});
    if (!q.next())
        return std::nullopt;
    RecordingFile file;
    file.bytes = q.value(0).toByteArray();
    file.cutAfter = q.value(1).toLongLong();
    // Only a plain name goes into the header: the stored path is the
    // server's, and quotes or separators would break the header's syntax.
    QString name = q.value(2).toString().section(QLatin1Char('/'), -1);
    // Keeps ASCII letters and digits, '.', '-' and '_', then strips leading dots: "rec/my
    // file.webm" becomes "myfile.webm", and a name left empty falls back to recording- plus the
    // first eight characters of the id.
    name.removeIf([](QChar c) { return !(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.')
                                       && c != QLatin1Char('-') && c != QLatin1Char('_'); });
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    file.fileName = name.isEmpty() ? QStringLiteral("recording-%1.bin").arg(sessionId.left(8)) : name;
    return file;
}

QString NRSessionDirectory::seed(const QString &tenantId, const QString &technicianId, const QJsonObject &fields)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 started = qint64(fields.value(QLatin1String("startedAt")).toDouble(double(now)));
    const QString status = storedStatus(fields.value(QLatin1String("status")).toString(QStringLiteral("ENDED")));
    if (!m_db.exec(QStringLiteral("INSERT INTO sessions (id, tenant_id, device_id, technician_id, kind, status, e2e_key,"
                                  " gateway_protocol, created_at) VALUES (?, ?, ?, ?, 'remote', ?, ?, ?, ?)"),
                   {id, tenantId, fields.value(QLatin1String("deviceId")).toString(), technicianId, status,
                    QString::fromLatin1(NRServerCrypto::randomBytes(32).toHex()),
                    fields.value(QLatin1String("gatewayProtocol")).toString(), started}))
        return {};
    const QJsonValue ended = fields.value(QLatin1String("endedAt"));
    const QString recording = fields.value(QLatin1String("recordingPath")).toString();
    const QJsonValue sharedBy = fields.value(QLatin1String("sharedBy"));
    // A facts row is written only when one of its fields is given; absent ones stay null, or an
    // empty path.
    if (ended.isDouble() || !recording.isEmpty() || sharedBy.isObject()) {
        m_db.exec(QStringLiteral("INSERT INTO session_facts (session_id, ended_at, recording_path, shared_by_tenant_name)"
                                 " VALUES (?, ?, ?, ?)"),
                  {id, ended.isDouble() ? QVariant(qint64(ended.toDouble())) : QVariant(), recording,
                   sharedBy.isObject() ? QVariant(sharedBy.toObject().value(QLatin1String("tenantName")).toString())
                                       : QVariant()});
    }
    const QJsonValue bytes = fields.value(QLatin1String("recordingBase64"));
    // Malformed Base64 makes seed return an empty id; a missing or negative recordingCutAfter is
    // stored as -1.
    if (bytes.isString()) {
        const auto decoded = QByteArray::fromBase64Encoding(bytes.toString().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return {};
        const qint64 cutAfter = qint64(fields.value(QLatin1String("recordingCutAfter")).toDouble(-1));
        if (!m_db.exec(QStringLiteral("INSERT INTO session_recording_files (session_id, bytes, cut_after) VALUES (?, ?, ?)"),
                       {id, *decoded, cutAfter < 0 ? qint64(-1) : cutAfter}))
            return {};
    }
    return id;
}

} // namespace Norvik::Server

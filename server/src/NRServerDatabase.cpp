#include "NRServerDatabase.h"

#include "Norvik/Core/NRLogger.h"

#include <QSqlError>
#include <QUuid>

namespace Norvik::Server {

NRServerDatabase::NRServerDatabase()
    : m_connectionName(QStringLiteral("nr-server-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

NRServerDatabase::~NRServerDatabase()
{
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool NRServerDatabase::open(const QString &path, QString &errorText)
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(path.isEmpty() ? QStringLiteral(":memory:") : path);
    if (!m_db.open()) {
        errorText = m_db.lastError().text();
        return false;
    }
    exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    return createSchema(errorText);
}

bool NRServerDatabase::createSchema(QString &errorText)
{
    static const char *const statements[] = {
        "CREATE TABLE IF NOT EXISTS tenants (id TEXT PRIMARY KEY, name TEXT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS users (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL REFERENCES tenants(id),"
        " email TEXT NOT NULL UNIQUE COLLATE NOCASE, password_hash TEXT NOT NULL, role TEXT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS auth_tokens (token_hash TEXT PRIMARY KEY, kind TEXT NOT NULL, pair_id TEXT NOT NULL,"
        " user_id TEXT NOT NULL REFERENCES users(id), expires_at INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS devices (id TEXT PRIMARY KEY, tenant_id TEXT REFERENCES tenants(id),"
        " hostname TEXT NOT NULL DEFAULT '', fingerprint TEXT UNIQUE, connection_id TEXT NOT NULL DEFAULT '',"
        " secret_hash TEXT, agent_secret_hash TEXT, approval_mode TEXT NOT NULL DEFAULT 'prompt',"
        " unattended_password_hash TEXT, created_at INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS sessions (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, device_id TEXT NOT NULL"
        " REFERENCES devices(id), technician_id TEXT NOT NULL, technician_ip TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL, status TEXT NOT NULL,"
        " e2e_key TEXT NOT NULL, gateway_protocol TEXT NOT NULL DEFAULT '', allowed_tunnel_ports TEXT NOT NULL DEFAULT '[]',"
        " created_at INTEGER NOT NULL, end_reason TEXT NOT NULL DEFAULT '')",
        "CREATE TABLE IF NOT EXISTS relay_tokens (token_hash TEXT PRIMARY KEY, session_id TEXT NOT NULL"
        " REFERENCES sessions(id), role TEXT NOT NULL, expires_at INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS device_heartbeats (device_id TEXT PRIMARY KEY REFERENCES devices(id) ON DELETE CASCADE,"
        " record TEXT NOT NULL, last_seen_at INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS device_macs (device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,"
        " mac TEXT NOT NULL, seen_at INTEGER NOT NULL, PRIMARY KEY (device_id, mac))",
        "CREATE TABLE IF NOT EXISTS device_inventory (device_id TEXT PRIMARY KEY REFERENCES devices(id) ON DELETE CASCADE,"
        " os_name TEXT NOT NULL, os_version TEXT NOT NULL, cpu_model TEXT NOT NULL, total_memory_mb INTEGER NOT NULL,"
        " message TEXT NOT NULL, received_at INTEGER NOT NULL)",
        // Session chat history.
        "CREATE TABLE IF NOT EXISTS session_chat (id TEXT PRIMARY KEY, session_id TEXT NOT NULL REFERENCES sessions(id),"
        " technician_id TEXT NOT NULL, message TEXT NOT NULL, created_at INTEGER NOT NULL)",
        // Databases written before roles took their product spelling.
        "UPDATE users SET role = 'OrgAdmin' WHERE role = 'admin'",
        "UPDATE users SET role = 'Technician' WHERE role = 'technician'",
        "UPDATE users SET role = 'Viewer' WHERE role = 'viewer'",
    };
    for (const char *sql : statements) {
        QSqlQuery q(m_db);
        if (!q.exec(QString::fromLatin1(sql))) {
            errorText = q.lastError().text();
            return false;
        }
    }
    return true;
}

QSqlQuery NRServerDatabase::run(const QString &sql, const QVariantList &binds, bool *ok)
{
    QSqlQuery q(m_db);
    bool good = q.prepare(sql);
    if (good) {
        for (const QVariant &v : binds) {
            // A null QString is an empty text here; SQL NULL is an invalid QVariant.
            if (v.typeId() == QMetaType::QString && v.toString().isNull())
                q.addBindValue(QString(QLatin1String("")));
            else
                q.addBindValue(v);
        }
        good = q.exec();
    }
    if (!good)
        NR_LOG_ERROR(QStringLiteral("Database statement failed"), {QStringLiteral("error"), q.lastError().text()});
    if (ok)
        *ok = good;
    return q;
}

bool NRServerDatabase::exec(const QString &sql, const QVariantList &binds)
{
    bool ok = false;
    run(sql, binds, &ok);
    return ok;
}

} // namespace Norvik::Server

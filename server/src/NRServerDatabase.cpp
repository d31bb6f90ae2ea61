/*
 * Owns one SQLite connection under a name unique to each instance, opens it and brings its schema
 * up to date. open registers the connection, switches on foreign keys and write-ahead logging,
 * then runs createSchema. createSchema creates missing tables and indexes, rewrites older role
 * spellings and adds missing columns through addColumnIfMissing. Every schema step can run again
 * on a database that already has it, so each open repeats them all. run prepares, binds and
 * executes one statement and logs failures; exec is run without its result.
 */
#include "NRServerDatabase.h"

#include "Norvik/Core/NRLogger.h"

#include <QSqlError>
#include <QUuid>

namespace Norvik::Server {

// A fresh UUID in the name keeps each instance's connection apart in Qt's process-wide connection
// registry, so several databases can be open at once.
NRServerDatabase::NRServerDatabase()
    : m_connectionName(QStringLiteral("nr-server-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

NRServerDatabase::~NRServerDatabase()
{
    // Before open is called the handle is not valid and needs no close.
    if (m_db.isValid())
        m_db.close();
    // The handle is released before removeDatabase, because Qt expects no QSqlDatabase to refer to
    // a connection when it is removed.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool NRServerDatabase::open(const QString &path, QString &errorText)
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    // An empty path gives a private in-memory database that lives only as long as this connection.
    m_db.setDatabaseName(path.isEmpty() ? QStringLiteral(":memory:") : path);
    if (!m_db.open()) {
        // The driver's message goes to errorText; the named connection stays registered until the
        // destructor removes it.
        errorText = m_db.lastError().text();
        return false;
    }
    exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    // Write-ahead logging lets readers carry on while another connection writes.
    exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    // The connection stays open even when the schema fails; the caller gets false and the error
    // text.
    return createSchema(errorText);
}

bool NRServerDatabase::createSchema(QString &errorText)
{
    // Each table comes after the tables it references. Every entry is either IF NOT EXISTS or an
    // update that matches nothing once applied: the role renames change lowercase roles on the
    // first open and no rows afterwards.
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
        // The pending pool, oldest first, for the cap on waiting announcements.
        "CREATE INDEX IF NOT EXISTS devices_waiting ON devices (created_at) WHERE tenant_id IS NULL",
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
        // Sign-in options per account: two-factor secret, single sign-on only.
        "CREATE TABLE IF NOT EXISTS user_sign_in (user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
        " totp_secret BLOB NOT NULL DEFAULT x'', sso_only INTEGER NOT NULL DEFAULT 0)",
        // Session chat history.
        "CREATE TABLE IF NOT EXISTS session_chat (id TEXT PRIMARY KEY, session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,"
        " technician_id TEXT NOT NULL, message TEXT NOT NULL, created_at INTEGER NOT NULL)",
        // Databases written before roles took their product spelling.
        "UPDATE users SET role = 'OrgAdmin' WHERE role = 'admin'",
        "UPDATE users SET role = 'Technician' WHERE role = 'technician'",
        "UPDATE users SET role = 'Viewer' WHERE role = 'viewer'",
        // Device groups: policy values as JSON text, NULL while unset; a device
        // belongs to at most one group.
        "CREATE TABLE IF NOT EXISTS device_groups (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL REFERENCES tenants(id),"
        " name TEXT NOT NULL, default_approval_mode TEXT, ip_whitelist TEXT, default_capture_settings TEXT,"
        " created_at INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS device_group_members (device_id TEXT PRIMARY KEY REFERENCES devices(id) ON DELETE CASCADE,"
        " group_id TEXT NOT NULL REFERENCES device_groups(id) ON DELETE CASCADE)",
        // Console: device profiles, when sessions ended and what they recorded,
        // the audit trail and device shares between organisations.
        "CREATE TABLE IF NOT EXISTS device_profiles (device_id TEXT PRIMARY KEY REFERENCES devices(id) ON DELETE CASCADE,"
        " display_name TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '',"
        " registration_type TEXT NOT NULL DEFAULT 'agent', preferred_method TEXT, ip_address TEXT, status TEXT, seeded TEXT)",
        "CREATE TABLE IF NOT EXISTS session_facts (session_id TEXT PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE,"
        " ended_at INTEGER, recording_path TEXT NOT NULL DEFAULT '')",
        // The bytes a recording downloads as; `cut_after` (>= 0) ends the
        // transfer early, for clients that must cope with a broken download.
        "CREATE TABLE IF NOT EXISTS session_recording_files (session_id TEXT PRIMARY KEY REFERENCES sessions(id)"
        " ON DELETE CASCADE, bytes BLOB NOT NULL, cut_after INTEGER NOT NULL DEFAULT -1)",
        "CREATE TABLE IF NOT EXISTS audit_entries (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, action TEXT NOT NULL,"
        " technician_id TEXT NOT NULL DEFAULT '', technician_name TEXT NOT NULL DEFAULT '',"
        " device_id TEXT NOT NULL DEFAULT '', device_hostname TEXT NOT NULL DEFAULT '', session_id TEXT NOT NULL DEFAULT '',"
        " details TEXT NOT NULL DEFAULT '', facts TEXT NOT NULL DEFAULT '{}', created_at INTEGER NOT NULL)",
        "CREATE INDEX IF NOT EXISTS audit_entries_by_tenant ON audit_entries (tenant_id, created_at)",
        "CREATE TABLE IF NOT EXISTS device_shares (id TEXT PRIMARY KEY,"
        " device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE, owner_tenant_id TEXT NOT NULL,"
        " target_tenant_id TEXT, target_email TEXT NOT NULL, share_type TEXT NOT NULL, status TEXT NOT NULL,"
        " expires_at INTEGER NOT NULL, invite_code TEXT NOT NULL UNIQUE, note TEXT NOT NULL DEFAULT '',"
        " created_by TEXT NOT NULL, created_at INTEGER NOT NULL, accepted_at INTEGER)",
        "CREATE TABLE IF NOT EXISTS user_profiles (user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
        " name TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS user_invites (token_hash TEXT PRIMARY KEY,"
        " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE, expires_at INTEGER NOT NULL)",
        // Claims of announced PCs, and what each PC said about them.
        "CREATE TABLE IF NOT EXISTS device_claims (device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,"
        " tenant_id TEXT NOT NULL REFERENCES tenants(id), claimed_by TEXT NOT NULL, claimed_at INTEGER NOT NULL,"
        " status TEXT NOT NULL, PRIMARY KEY (device_id, tenant_id))",
        "CREATE TABLE IF NOT EXISTS device_claim_terms (device_id TEXT PRIMARY KEY REFERENCES devices(id) ON DELETE CASCADE,"
        " asks_before_claim INTEGER NOT NULL DEFAULT 0, secret_salt TEXT NOT NULL DEFAULT '')",
        // Connections by Connection ID and agentless endpoints.
        "CREATE TABLE IF NOT EXISTS direct_connects (session_id TEXT PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE,"
        " ticket_hash TEXT NOT NULL, ticket_expires_at INTEGER NOT NULL, ticket_spent INTEGER NOT NULL,"
        " resume_secret_hash TEXT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS device_endpoints (device_id TEXT PRIMARY KEY REFERENCES devices(id) ON DELETE CASCADE,"
        " host TEXT NOT NULL COLLATE NOCASE, address TEXT NOT NULL, rdp_port INTEGER NOT NULL, vnc_port INTEGER NOT NULL,"
        " ssh_port INTEGER NOT NULL, telnet_port INTEGER NOT NULL, updated_at INTEGER NOT NULL)",
    };
    // Each statement runs on its own. The first failure stops the rest and returns its error text,
    // and the statements before it stay applied, since no transaction wraps them.
    for (const char *sql : statements) {
        QSqlQuery q(m_db);
        if (!q.exec(QString::fromLatin1(sql))) {
            errorText = q.lastError().text();
            return false;
        }
    }
    // Users: accounts can be switched off without being deleted.
    if (!addColumnIfMissing(QStringLiteral("users"), QStringLiteral("is_active"),
                            QStringLiteral("INTEGER NOT NULL DEFAULT 1"), errorText))
        return false;
    // Sessions that another organisation ran on one of this one's devices.
    if (!addColumnIfMissing(QStringLiteral("session_facts"), QStringLiteral("shared_by_tenant_name"),
                            QStringLiteral("TEXT"), errorText))
        return false;
    // Seconds since the epoch of the last completed sign-in; NULL before the first.
    if (!addColumnIfMissing(QStringLiteral("users"), QStringLiteral("last_login_at"), QStringLiteral("INTEGER"), errorText))
        return false;
    // Whether the PC chose its approval mode itself; one that never did runs
    // its group's default, when the group sets one.
    if (!addColumnIfMissing(QStringLiteral("devices"), QStringLiteral("approval_mode_chosen"),
                            QStringLiteral("INTEGER NOT NULL DEFAULT 0"), errorText))
        return false;
    // Each claim's own identifier, which the PC's answer names. Claims made
    // while only one could wait per PC went by the PC's device id.
    if (!addColumnIfMissing(QStringLiteral("device_claims"), QStringLiteral("claim_id"), QStringLiteral("TEXT"), errorText))
        return false;
    // Rows still without a claim_id take their device id. Only NULL rows are touched, so later
    // opens change nothing, and the index serves lookups by claim id.
    for (const char *sql : {"UPDATE device_claims SET claim_id = device_id WHERE claim_id IS NULL",
                            "CREATE INDEX IF NOT EXISTS device_claims_by_id ON device_claims (claim_id)"}) {
        QSqlQuery q(m_db);
        if (!q.exec(QString::fromLatin1(sql))) {
            errorText = q.lastError().text();
            return false;
        }
    }
    return true;
}

bool NRServerDatabase::addColumnIfMissing(const QString &table, const QString &column, const QString &definition,
                                          QString &errorText)
{
    // Table, column and definition are this class's own literals, never outside input.
    QSqlQuery info(m_db);
    // A table name cannot be a bound parameter, so it goes into the statement text.
    if (!info.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table))) {
        errorText = info.lastError().text();
        return false;
    }
    while (info.next()) {
        // Column 1 of each table_info row is the column's name; a match means the column exists
        // and nothing is altered.
        if (info.value(1).toString() == column)
            return true;
    }
    QSqlQuery alter(m_db);
    // Example: ("users", "is_active", "INTEGER NOT NULL DEFAULT 1") runs ALTER TABLE users ADD
    // COLUMN is_active INTEGER NOT NULL DEFAULT 1, and existing rows then read 1.
    if (!alter.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(table, column, definition))) {
        errorText = alter.lastError().text();
        return false;
    }
    return true;
}

QSqlQuery NRServerDatabase::run(const QString &sql, const QVariantList &binds, bool *ok)
{
    QSqlQuery q(m_db);
    // A statement that fails to prepare is never bound or executed, and is reported like one that
    // fails on execution.
    bool good = q.prepare(sql);
    if (good) {
        // Values bind in list order to the ? placeholders of `sql`. Example: QString() is stored
        // as '' and so satisfies a NOT NULL text column, while QVariant() stores NULL.
        for (const QVariant &v : binds) {
            // A null QString is an empty text here; SQL NULL is an invalid QVariant.
            if (v.typeId() == QMetaType::QString && v.toString().isNull())
                q.addBindValue(QString(QLatin1String("")));
            else
                q.addBindValue(v);
        }
        good = q.exec();
    }
    // Every failure is logged here with the driver's text, so callers need only check `ok`.
    if (!good)
        NR_LOG_ERROR(QStringLiteral("Database statement failed"), {QStringLiteral("error"), q.lastError().text()});
    if (ok)
        *ok = good;
    // The query comes back even after a failure, so a caller that reads rows must check `ok`
    // first. On success the query sits before its first row.
    return q;
}

bool NRServerDatabase::exec(const QString &sql, const QVariantList &binds)
{
    bool ok = false;
    // The query and its rows are dropped; only whether the statement succeeded is kept.
    run(sql, binds, &ok);
    return ok;
}

} // namespace Norvik::Server

#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

namespace Norvik::Server {

// The server's SQLite store. Every statement is prepared with bound values;
// outside input never becomes part of SQL text.
class NRServerDatabase
{
public:
    NRServerDatabase();
    ~NRServerDatabase();

    // Empty path or ":memory:" gives a private in-memory database.
    bool open(const QString &path, QString &errorText);

    // Runs one statement; `ok` tells whether it succeeded (failures are logged).
    QSqlQuery run(const QString &sql, const QVariantList &binds, bool *ok = nullptr);
    bool exec(const QString &sql, const QVariantList &binds = {});

    QSqlDatabase &db() { return m_db; }

private:
    bool createSchema(QString &errorText);
    // Columns added after a table's first release, for databases that predate them.
    bool addColumnIfMissing(const QString &table, const QString &column, const QString &definition,
                            QString &errorText);

    QString m_connectionName;
    QSqlDatabase m_db;
};

} // namespace Norvik::Server

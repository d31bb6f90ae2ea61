/*
 * Reads installed packages from the dpkg status database. parse splits the text into stanzas
 * separated by blank lines and collects each stanza's "Key: value" lines into a field table.
 * finishStanza then turns a stanza with the installed status and a name into one JSON entry, and
 * clears the table. The install date is the modification date of the package's file list in the
 * info folder.
 */
#include "Agent/NRInstalledPackages.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>

namespace Norvik::Agent {

namespace {

QString installDate(const QString &infoDir, const QString &package, const QString &architecture)
{
    // Packages that may be installed for several architectures keep their list
    // under "<name>:<arch>.list".
    QStringList candidates{infoDir + QLatin1Char('/') + package + QStringLiteral(".list")};
    // The architecture-qualified list is tried first: libc6 on amd64 checks "libc6:amd64.list",
    // then "libc6.list".
    if (!architecture.isEmpty())
        candidates.prepend(infoDir + QLatin1Char('/') + package + QLatin1Char(':') + architecture + QStringLiteral(".list"));
    for (const QString &path : std::as_const(candidates)) {
        const QFileInfo info(path);
        if (info.exists())
            return info.lastModified().toString(QStringLiteral("yyyyMMdd"));
    }
    // Empty when neither list file exists.
    return {};
}

void finishStanza(QJsonArray &out, QHash<QByteArray, QString> &fields, const QString &infoDir)
{
    // Exact match, so stanzas in states such as half-installed or config-files are skipped.
    if (fields.value("Status") == QLatin1String("install ok installed") && !fields.value("Package").isEmpty()) {
        const QString name = fields.value("Package");
        out.append(QJsonObject{{QStringLiteral("name"), name},
                               {QStringLiteral("version"), fields.value("Version")},
                               {QStringLiteral("publisher"), fields.value("Maintainer")},
                               {QStringLiteral("installDate"), installDate(infoDir, name, fields.value("Architecture"))},
                               {QStringLiteral("installPath"), QString()}});
    }
    // Cleared in every case, so no field carries into the next stanza.
    fields.clear();
}

} // namespace

QJsonArray NRInstalledPackages::parse(const QByteArray &status, const QString &infoDir)
{
    QJsonArray out;
    QHash<QByteArray, QString> fields;
    for (const QByteArray &line : status.split('\n')) {
        // Whitespace-only lines also end a stanza. Repeated blank lines are harmless because an
        // empty table fails the status check.
        if (line.trimmed().isEmpty()) {
            finishStanza(out, fields, infoDir);
            continue;
        }
        if (line.startsWith(' ') || line.startsWith('\t'))
            continue; // continuation of a long field (Description, Conffiles)
        const qsizetype colon = line.indexOf(':');
        // Lines with no colon, or starting with one, carry no field name.
        if (colon <= 0)
            continue;
        // Keys keep their case, so "Status" must match exactly. A repeated key keeps its last
        // value.
        fields.insert(line.left(colon), QString::fromUtf8(line.mid(colon + 1)).trimmed());
    }
    // Flushes the final stanza when the text does not end with a blank line.
    finishStanza(out, fields, infoDir);
    return out;
}

QJsonArray NRInstalledPackages::readSystem()
{
    QFile file(QStringLiteral("/var/lib/dpkg/status"));
    // An unreadable database gives an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parse(file.readAll(), QStringLiteral("/var/lib/dpkg/info"));
}

} // namespace Norvik::Agent

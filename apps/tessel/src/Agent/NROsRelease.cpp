/*
 * Extracts the distribution's build text from os-release content. `build` parses KEY=value lines
 * into a table and prefers BUILD_ID over VERSION_ID. `systemBuild` passes it the first os-release
 * file that opens.
 */
#include "Agent/NROsRelease.h"

#include <QFile>
#include <QHash>
#include <QList>

namespace Norvik::Agent {

QString NROsRelease::build(const QByteArray &osRelease)
{
    QHash<QByteArray, QString> values;
    for (const QByteArray &line : osRelease.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        // eq <= 0 drops lines with no '=' (-1) and lines that begin with it (0); a repeated key
        // overwrites the earlier one.
        if (eq <= 0 || line.startsWith('#'))
            continue;
        QByteArray value = line.mid(eq + 1).trimmed();
        // Quotes come off only when both ends match: "abc" gives abc, while "abc' stays as
        // written.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        values.insert(line.left(eq).trimmed(), QString::fromUtf8(value));
    }
    const QString buildId = values.value("BUILD_ID");
    return buildId.isEmpty() ? values.value("VERSION_ID") : buildId;
}

QString NROsRelease::systemBuild()
{
    // Only the first file that opens is read, at most 64 KiB, even if it has neither key.
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile f(QString::fromLatin1(path));
        if (f.open(QIODevice::ReadOnly))
            return build(f.read(65536));
    }
    return {};
}

} // namespace Norvik::Agent

/*
 * Saves and loads the updater's record as one JSON object. load turns a missing file into an empty
 * record, and a file that is not a JSON object into an empty record with ok false. save writes
 * each version as text, empty when null, and the deadline as UTC ISO time with milliseconds.
 */
#include "Agent/NRInstallRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace Norvik::Agent {

namespace {

QVersionNumber versionOf(const QJsonObject &o, const char *key)
{
    // Missing or unparsable text gives a null version.
    return QVersionNumber::fromString(o.value(QLatin1String(key)).toString());
}

QString textOf(const QVersionNumber &v)
{
    // Null versions are written as "", which load reads back as null.
    return v.isNull() ? QString() : v.toString();
}

} // namespace

NRInstallRecord NRInstallRecord::load(const QString &path, bool *ok)
{
    // ok is preset to true, so a missing file counts as a normal empty record.
    if (ok)
        *ok = true;
    NRInstallRecord record;
    QFile file(path);
    if (!file.exists())
        return record;
    QJsonParseError error;
    // Reads at most 64 KiB. A larger file is cut, fails to parse, and reports ok false, as does a
    // file that cannot be opened.
    const QJsonDocument doc = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.read(64 * 1024), &error)
                                                             : QJsonDocument();
    if (!doc.isObject()) {
        if (ok)
            *ok = false;
        return record;
    }
    const QJsonObject o = doc.object();
    record.highestInstalled = versionOf(o, "highestInstalled");
    record.previous = versionOf(o, "previous");
    record.previousDigest = o.value(QStringLiteral("previousDigest")).toString();
    record.installed = versionOf(o, "installed");
    record.installedDigest = o.value(QStringLiteral("installedDigest")).toString();
    // An empty or malformed deadline loads as an invalid QDateTime.
    record.deadline = QDateTime::fromString(o.value(QStringLiteral("deadline")).toString(), Qt::ISODateWithMs);
    return record;
}

bool NRInstallRecord::save(const QString &path) const
{
    // Creates the folder if needed; its result is not checked, and a failure surfaces as open
    // failing below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QJsonObject o{
        {QStringLiteral("highestInstalled"), textOf(highestInstalled)},
        {QStringLiteral("previous"), textOf(previous)},
        {QStringLiteral("previousDigest"), previousDigest},
        {QStringLiteral("installed"), textOf(installed)},
        {QStringLiteral("installedDigest"), installedDigest},
        {QStringLiteral("deadline"), deadline.isValid() ? deadline.toUTC().toString(Qt::ISODateWithMs) : QString()},
    };
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Owner read and write only (0600).
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(o).toJson(QJsonDocument::Indented));
    // commit returns false on any earlier write error, and the previous file then stays in place.
    return file.commit();
}

} // namespace Norvik::Agent

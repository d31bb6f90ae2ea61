/*
 * Reads structured log output back as JSON objects: parse keeps each newline-separated line that
 * starts with '{' and parses to an object, readFile runs a whole file through it, and withMessage
 * and context pick records by their msg field and open their ctx object.
 */
#pragma once

#include "Norvik/Core/NRLogger.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

// Records of the structured log read back as JSON objects, from the program's
// standard output or from a log file.
namespace NRAppTestLog {

inline QList<QJsonObject> parse(const QByteArray &text)
{
    QList<QJsonObject> records;
    for (const QByteArray &line : text.split('\n')) {
        // Plain-text lines mixed into standard output are skipped, as are lines that start with a
        // brace but do not parse to an object.
        if (!line.startsWith('{'))
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            records.append(doc.object());
    }
    return records;
}

inline QList<QJsonObject> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parse(file.readAll());
}

inline QList<QJsonObject> withMessage(const QList<QJsonObject> &records, const QString &message)
{
    QList<QJsonObject> out;
    for (const QJsonObject &record : records) {
        if (record.value(QStringLiteral("msg")).toString() == message)
            out.append(record);
    }
    return out;
}

inline QJsonObject context(const QJsonObject &record)
{
    return record.value(QStringLiteral("ctx")).toObject();
}

} // namespace NRAppTestLog

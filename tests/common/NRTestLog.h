#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

// Reads the program's structured log in tests: the "ctx" objects of the
// records whose "msg" is `msg`, oldest first.
inline QList<QJsonObject> nrLogContexts(const QString &logPath, const QString &msg)
{
    QList<QJsonObject> out;
    QFile f(logPath);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (record.value(QStringLiteral("msg")).toString() == msg)
            out.append(record.value(QStringLiteral("ctx")).toObject());
    }
    return out;
}

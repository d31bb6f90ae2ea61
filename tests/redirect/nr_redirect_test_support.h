#pragma once

#include "NRTestPrinting.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Redirect/NRRedirectTransport.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QtEndian>

namespace NRTest {

// One end of an in-process socket pair: what one end sends, the other
// receives on a later turn of the event loop, as from a real socket.
class LoopbackTransport : public Norvik::Redirect::NRRedirectTransport
{
    Q_OBJECT

public:
    using NRRedirectTransport::NRRedirectTransport;

    bool isConnected() const override { return connected; }
    bool sendUnthrottled(const QByteArray &message) override
    {
        if (!connected)
            return false;
        sent.append(message);
        if (peer) {
            QPointer<LoopbackTransport> target = peer;
            QMetaObject::invokeMethod(
                peer, [target, message] { if (target) Q_EMIT target->binaryMessageReceived(message); },
                Qt::QueuedConnection);
        }
        return true;
    }

    static void pair(LoopbackTransport &a, LoopbackTransport &b)
    {
        a.peer = &b;
        b.peer = &a;
    }

    bool connected = true;
    QList<QByteArray> sent;
    QPointer<LoopbackTransport> peer;
};

// The structured log of this process, read back from its file.
class LogCapture
{
public:
    explicit LogCapture(const QString &path) : m_path(path)
    {
        Norvik::Core::NRLogger::instance()->setLogFile(path);
        mark();
    }

    // Later reads see only records written after this point.
    void mark()
    {
        QFile f(m_path);
        m_offset = f.open(QIODevice::ReadOnly) ? f.size() : 0;
    }

    QList<QJsonObject> records(const QString &message) const
    {
        QList<QJsonObject> out;
        QFile f(m_path);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        f.seek(m_offset);
        while (!f.atEnd()) {
            const QJsonObject o = QJsonDocument::fromJson(f.readLine()).object();
            if (o.value(QLatin1String("msg")).toString() == message)
                out.append(o);
        }
        return out;
    }

private:
    QString m_path;
    qint64 m_offset = 0;
};

inline QByteArray be16(quint16 v)
{
    QByteArray b(2, '\0');
    qToBigEndian<quint16>(v, b.data());
    return b;
}

inline QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian<quint32>(v, b.data());
    return b;
}

inline QByteArray message(quint16 type, const QByteArray &body)
{
    return be16(type) + be32(quint32(body.size())) + body;
}

} // namespace NRTest

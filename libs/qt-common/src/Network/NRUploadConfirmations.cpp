#include "Norvik/Network/NRUploadConfirmations.h"

#include "Norvik/Core/NRLogger.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace Norvik::Network {

NRUploadConfirmations::NRUploadConfirmations(QObject *parent)
    : QObject(parent)
{
}

void NRUploadConfirmations::expect(const QString &transferId, const QString &name, const QString &digest)
{
    if (transferId.isEmpty() || isAwaiting(transferId))
        return;
    m_pending.append(Pending{transferId, name, digest.toLower(), {}});
}

void NRUploadConfirmations::startTimeout(const QString &transferId)
{
    for (Pending &p : m_pending) {
        if (p.transferId != transferId)
            continue;
        if (p.timer)
            return;
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, transferId] { onTimeout(transferId); });
        p.timer = timer;
        timer->start(m_timeoutMs);
        return;
    }
}

bool NRUploadConfirmations::isAwaiting(const QString &transferId) const
{
    for (const Pending &p : m_pending) {
        if (p.transferId == transferId)
            return true;
    }
    return false;
}

void NRUploadConfirmations::removeAt(qsizetype index)
{
    const Pending p = m_pending.takeAt(index);
    if (p.timer) {
        p.timer->stop();
        p.timer->deleteLater();
    }
}

void NRUploadConfirmations::forget(const QString &transferId)
{
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (m_pending.at(i).transferId == transferId) {
            removeAt(i);
            return;
        }
    }
}

void NRUploadConfirmations::clear()
{
    while (!m_pending.isEmpty())
        removeAt(0);
}

QString NRUploadConfirmations::normalizeReason(const QString &reason)
{
    if (reason == QLatin1String("permission") || reason == QLatin1String("unsafe-name")
        || reason == QLatin1String("hash-mismatch") || reason == QLatin1String("write-failed"))
        return reason;
    return QStringLiteral("unknown");
}

bool NRUploadConfirmations::handleTextMessage(const QString &text)
{
    if (!text.contains(QLatin1String("FILE_RESULT")))
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("type")).toString() != QLatin1String("FILE_RESULT"))
        return false;
    const QString name = o.value(QStringLiteral("name")).toString();
    const QString digest = o.value(QStringLiteral("sha256")).toString().toLower();
    qsizetype index = -1;
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (m_pending.at(i).name == name && m_pending.at(i).digest == digest) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return false;
    const QJsonValue okValue = o.value(QStringLiteral("ok"));
    const bool ok = okValue.isBool() && okValue.toBool();
    const QString reason = normalizeReason(o.value(QStringLiteral("reason")).toString());
    const QString transferId = m_pending.at(index).transferId;
    removeAt(index);
    if (ok) {
        NR_LOG_INFO(QStringLiteral("Upload confirmed by the receiver"), {QStringLiteral("transferId"), transferId});
        Q_EMIT confirmed(transferId);
    } else {
        NR_LOG_WARN(QStringLiteral("Upload refused by the receiver"), {QStringLiteral("transferId"), transferId},
                    {QStringLiteral("reason"), reason});
        Q_EMIT refused(transferId, reason);
    }
    return true;
}

void NRUploadConfirmations::onTimeout(const QString &transferId)
{
    if (!isAwaiting(transferId))
        return;
    forget(transferId);
    NR_LOG_WARN(QStringLiteral("Upload not confirmed by the receiver"), {QStringLiteral("transferId"), transferId});
    Q_EMIT unconfirmed(transferId);
}

} // namespace Norvik::Network

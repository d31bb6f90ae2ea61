#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>

namespace Norvik::Server {

// Counts failed sign-ins per address and per account within a time window.
// Past either limit further attempts are refused outright until the oldest
// failure leaves the window. An attempt counts as failed from the moment it
// is admitted, before its password is checked, so that many at once cannot
// all pass the limit; a success takes its count back.
class NRLoginGuard
{
public:
    struct Limits
    {
        int windowSeconds = 300;
        int perAddress = 30;
        int perAccount = 10;
    };

    explicit NRLoginGuard(const Limits &limits);

    // Seconds until another attempt is taken; 0 when it is taken now.
    int retryAfter(const QHostAddress &address, const QString &account);
    // An attempt taken: counted as a failure until it succeeds.
    void failed(const QHostAddress &address, const QString &account);
    // The attempt succeeded: its count goes, and the account's earlier failures.
    void succeeded(const QHostAddress &address, const QString &account);

private:
    int wait(QList<qint64> &failures, int limit, qint64 now) const;
    void prune(qint64 now);

    Limits m_limits;
    QHash<QHostAddress, QList<qint64>> m_byAddress;
    QHash<QString, QList<qint64>> m_byAccount;
};

} // namespace Norvik::Server

#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace Norvik::Network {
class NRRestClient;
} // namespace Norvik::Network

namespace Norvik::Tessel {

// Checks a sign-in kept from an earlier run: asks the server who the stored
// access token belongs to and reports accepted, refused, or unanswered with
// the delay after which it asks again (doubling up to a cap). Runs are told
// apart by a generation number, so an answer or retry of a stopped run does
// nothing. Not a QObject; every continuation and timer is bound to `context`.
class NRSavedSignInCheck
{
public:
    using Accepted = std::function<void(const QJsonObject &data)>;
    using Refused = std::function<void(int status, const QString &error)>;
    using Unanswered = std::function<void(int status, int retryInMs)>;

    NRSavedSignInCheck(Norvik::Network::NRRestClient *client, QObject *context, Accepted accepted, Refused refused,
                       Unanswered unanswered, int initialDelayMs, int maxDelayMs);

    void start();
    void stop();

    // The delay before retry number `attempt` (1-based).
    static int retryDelay(int attempt, int initialDelayMs, int maxDelayMs);

private:
    void send(quint64 generation);

    Norvik::Network::NRRestClient *client;
    QPointer<QObject> context;
    Accepted accepted;
    Refused refused;
    Unanswered unanswered;
    int initialDelayMs;
    int maxDelayMs;
    quint64 generation = 0;
    int attempts = 0;
};

} // namespace Norvik::Tessel

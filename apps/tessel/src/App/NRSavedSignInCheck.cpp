/*
 * Checks a saved sign-in by asking the server for "/auth/me". start() begins a new run and send()
 * issues the request. The reply is sorted into accepted, refused or transient. A transient reply
 * is retried after retryDelay() on a timer bound to `context`.
 */
#include "App/NRSavedSignInCheck.h"

#include "Norvik/Network/NRRestClient.h"

#include <QTimer>

using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;

namespace Norvik::Tessel {

NRSavedSignInCheck::NRSavedSignInCheck(NRRestClient *client, QObject *context, Accepted accepted, Refused refused,
                                       Unanswered unanswered, int initialDelayMs, int maxDelayMs)
    : client(client)
    , context(context)
    , accepted(std::move(accepted))
    , refused(std::move(refused))
    , unanswered(std::move(unanswered))
    , initialDelayMs(initialDelayMs)
    , maxDelayMs(maxDelayMs)
{
}

void NRSavedSignInCheck::start()
{
    // Bumping the generation turns any reply or timer still pending from an earlier run into a
    // no-op. stop() relies on the same rule.
    ++generation;
    attempts = 0;
    send(generation);
}

void NRSavedSignInCheck::stop()
{
    ++generation;
}

int NRSavedSignInCheck::retryDelay(int attempt, int initialDelayMs, int maxDelayMs)
{
    qint64 delay = initialDelayMs;
    // With 2000 ms and a 60000 ms cap, attempts 1 to 5 wait 2000, 4000, 8000, 16000 and 32000 ms.
    // Attempt 6 would be 64000 and is clamped to 60000. The qint64 keeps the doubling from
    // overflowing before the clamp.
    for (int i = 1; i < attempt && delay < maxDelayMs; ++i)
        delay *= 2;
    return int(qMin<qint64>(delay, maxDelayMs));
}

void NRSavedSignInCheck::send(quint64 sentGeneration)
{
    if (!client || !context)
        return;
    client->get(QStringLiteral("/auth/me")).then(context.data(), [this, sentGeneration](const NRRestResponse &reply) {
        if (sentGeneration != generation)
            return;
        const int status = reply.status;
        if (status >= 200 && status <= 299 && reply.error.isEmpty()) {
            accepted(reply.data.value(QStringLiteral("data")).toObject());
            return;
        }
        // Status 0 means no answer arrived. A 2xx that carries an error string also counts as
        // transient, because the success branch above requires an empty error.
        const bool transient = status == 0 || status == 408 || status == 429 || status >= 500
                               || (status >= 200 && status <= 299);
        if (!transient) {
            refused(status, reply.error);
            return;
        }
        ++attempts;
        const int delay = retryDelay(attempts, initialDelayMs, maxDelayMs);
        unanswered(status, delay);
        // The generation is checked again when the timer fires, so a stop() during the wait
        // cancels the retry.
        QTimer::singleShot(delay, context.data(), [this, sentGeneration] {
            if (sentGeneration == generation)
                send(sentGeneration);
        });
    });
}

} // namespace Norvik::Tessel

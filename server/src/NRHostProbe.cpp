/*
 * Probes each distinct port of one address through NRProtocolProbe and calls done once with every
 * port's result, after the last probe has reported. The State block is shared through a shared_ptr
 * that each probe's callback captures, so it stays alive until the last callback has run.
 */
#include "NRHostProbe.h"

#include "NRProtocolProbe.h"

#include <memory>

namespace Norvik::Server {

void NRHostProbe::run(const QHostAddress &address, const QList<quint16> &ports, int waitMs, QObject *context, Done done)
{
    struct State
    {
        QHash<quint16, QString> results;
        qsizetype outstanding = 0;
        Done done;
    };
    auto state = std::make_shared<State>();
    state->done = std::move(done);
    // Duplicates are dropped so each port is probed once: [22,22,80] starts two probes and sets
    // outstanding to 2.
    QList<quint16> unique;
    for (quint16 port : ports) {
        if (!unique.contains(port))
            unique.append(port);
    }
    state->outstanding = unique.size();
    // With no ports, done is called at once, before run returns, with an empty hash; otherwise it
    // is called from a probe's callback.
    if (unique.isEmpty()) {
        state->done({});
        return;
    }
    for (quint16 port : unique) {
        NRProtocolProbe::start(address, port, waitMs, [state, port](const QString &protocol) {
            state->results.insert(port, protocol);
            if (--state->outstanding == 0)
                state->done(state->results);
        }, context);
    }
}

} // namespace Norvik::Server

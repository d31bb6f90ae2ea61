#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace Norvik::Server {

// Where the server agrees to dial on a technician's behalf: a host name or
// address that resolves, and none of whose addresses is unspecified,
// broadcast, multicast or link-local (a name counts only when every address
// it resolves to passes, so a second record cannot smuggle one in).
class NRDialTarget
{
public:
    enum class Verdict { Allowed, Invalid, NotAllowed, Unresolved };
    using Done = std::function<void(Verdict verdict, const QList<QHostAddress> &addresses)>;

    // A host name or address literal of a sane shape (checked before any lookup).
    static bool isWellFormedHost(const QString &host);
    static bool isAllowedAddress(const QHostAddress &address);
    // Resolves without blocking; `done` runs on `context`'s thread.
    static void resolve(const QString &host, QObject *context, Done done);
};

} // namespace Norvik::Server

#pragma once

#include "Norvik/Network/NRRestResponse.h"

#include <QFuture>
#include <QList>
#include <QString>

class QObject;

namespace Norvik::Network {

// Tells a server that a sign-out happened, after the requests still under way
// (session ends) have answered or `timeoutMs` passed, whichever comes first.
// A private REST client, a child of `parent`, carries the signed-out access
// token and posts "/auth/logout" once; it deletes itself after the answer.
void sendLogoutAfter(QObject *parent, const QString &baseUrl, const QString &accessToken, const QString &refreshToken,
                     const QList<QFuture<NRRestResponse>> &pending, int timeoutMs);

} // namespace Norvik::Network

#pragma once

#include <QByteArray>
#include <QString>

namespace Norvik::Server {

// RFC 6238 time-based one-time codes: HMAC-SHA1 over 30-second steps, six
// digits, as authenticator apps compute them.
namespace NRTotp {

constexpr int kStepSeconds = 30;

QString code(const QByteArray &secret, qint64 unixSeconds);
// True when `code` is the code of the current step or of one step either side
// (clocks of phones drift); compared in constant time.
bool verify(const QByteArray &secret, const QString &code, qint64 unixSeconds);
// The time step (seconds / kStepSeconds) whose code `code` is, among the same
// three; -1 when none.
qint64 matchingStep(const QByteArray &secret, const QString &code, qint64 unixSeconds);

} // namespace NRTotp

} // namespace Norvik::Server

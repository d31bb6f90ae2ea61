#pragma once

#include <QByteArray>
#include <QString>

// Binds a session description to the session key both ends were given by the
// server, so that whoever carries the signalling (the relay) cannot swap in a
// DTLS endpoint of its own: the "fingerprintMac" member of an "offer" or
// "answer" message is the base64 HMAC-SHA256, under the session key, of the
// description's certificate fingerprint lines. Stateless; any thread.
namespace Norvik::Network::NRFingerprintMac {

// JSON member of "offer" and "answer" messages that carries the MAC.
inline constexpr char kField[] = "fingerprintMac";

// What the MAC covers: every line of the SDP whose attribute is
// "a=fingerprint:" (name compared without regard to case, so that no spelling a
// DTLS stack might accept escapes it), in the order of the SDP, each exactly as
// it appears without its line ending and followed by CR LF. Empty when the SDP
// has no such line.
QByteArray coveredText(const QString &sdp);

// The base64 MAC; empty when the key is empty or the SDP has no fingerprint.
QString compute(const QByteArray &key, const QString &sdp);

// True when mac is the MAC of the SDP under the key (compared in constant
// time). A missing MAC, an SDP without a fingerprint or an empty key fail.
bool verify(const QByteArray &key, const QString &sdp, const QString &mac);

} // namespace Norvik::Network::NRFingerprintMac

#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

namespace Norvik::Network {

// A running SHA-256 over OpenSSL, which uses the processor's SHA instructions
// where it has them: several times the speed of Qt's own digest, which a
// whole file passes through twice on its way between two ends of a session.
// One object per stream, used from one thread at a time.
class NRSha256
{
public:
    static constexpr int kDigestSize = 32;

    NRSha256();
    ~NRSha256();
    NRSha256(const NRSha256 &) = delete;
    NRSha256 &operator=(const NRSha256 &) = delete;

    void addData(QByteArrayView data);
    // The 32-byte digest of everything added; the stream ends here, and
    // later calls return the same digest.
    QByteArray result();

    static QByteArray hash(QByteArrayView data);

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace Norvik::Network

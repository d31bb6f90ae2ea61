#pragma once

#include <QByteArray>

namespace Norvik::Agent {

// The Ed25519 public key (PEM) that signs update releases, fixed when the
// program is built (CMake option NR_UPDATE_RELEASE_KEY). Empty in a build
// without a release key: such a program installs no update.
class NRReleaseKey
{
public:
    static QByteArray pinnedPublicKeyPem();
};

} // namespace Norvik::Agent

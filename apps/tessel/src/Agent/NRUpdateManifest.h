#pragma once

#include <QByteArray>
#include <QString>
#include <QVersionNumber>

namespace Norvik::Agent {

// A release as its publisher signed it: the exact manifest bytes, their
// Ed25519 signature and what they say. The manifest is JSON
// {product, version, size, sha256, patchFrom?, patchSha256?}; its size and
// digests describe the release archive (and the patch from patchFrom), and
// replace whatever the server's offer says about them.
struct NRUpdateManifest
{
    static constexpr auto kProduct = "norvik-tessel-agent";

    QByteArray bytes;
    QByteArray signature;

    QString product;
    QVersionNumber version;
    qint64 size = 0;
    QString sha256;
    QVersionNumber patchFrom;
    QString patchSha256;

    bool hasPatch() const { return !patchFrom.isNull() && !patchSha256.isEmpty(); }
};

} // namespace Norvik::Agent

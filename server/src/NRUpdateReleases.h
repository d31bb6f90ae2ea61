#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVersionNumber>

#include <optional>

namespace Norvik::Server {

// Agent releases published in a folder, one sub-folder per version:
//
//   <dir>/<version>/agent.tar          the release archive (the version folder)
//   <dir>/<version>/manifest.json      the manifest, as signed
//   <dir>/<version>/manifest.sig       its 64-byte Ed25519 signature
//   <dir>/<version>/from-<old>/agent.patch, manifest.json, manifest.sig
//                                      a delta patch from <old> with its own
//                                      manifest (naming patchFrom and patchSha256)
//
// The server never signs: it hands out what the publisher signed.
class NRUpdateReleases
{
public:
    explicit NRUpdateReleases(const QString &dir);

    // The newest published version (null when there is none).
    QVersionNumber newest() const;
    // The check reply for a device running `current`: the offer's keys at the
    // top level, with "manifest" and "manifestSig" (base64) when published.
    QJsonObject offerFor(const QVersionNumber &current) const;
    // The bytes of a release archive or of a patch from `from`; nothing when
    // not published.
    std::optional<QByteArray> archive(const QString &version) const;
    std::optional<QByteArray> patch(const QString &version, const QString &from) const;

    static QString fullPath(const QVersionNumber &version);
    static QString patchPath(const QVersionNumber &version, const QVersionNumber &from);

private:
    QString folderOf(const QString &versionText) const;

    QString m_dir;
};

} // namespace Norvik::Server

/*
 * Serves agent releases from a directory of version-named folders. newest() picks the highest
 * version whose folder holds agent.tar. offerFor() describes it for a device's version, with a
 * patch when a from-<current> folder holds one. archive() and patch() read the bytes the download
 * paths name. Version text from a request passes strictVersion before it becomes part of a path.
 */
#include "NRUpdateReleases.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Norvik::Server {

namespace {

// Only a whole version text names a folder: "1.2.0", never "../x" or "1.2/..".
std::optional<QVersionNumber> strictVersion(const QString &text)
{
    qsizetype suffix = 0;
    // suffix receives where parsing stopped; only text parsed to its end passes, so "1.2.0-rc"
    // stops at 5 and is refused.
    const QVersionNumber v = QVersionNumber::fromString(text, &suffix);
    if (v.isNull() || suffix != text.size())
        return std::nullopt;
    return v;
}

std::optional<QByteArray> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

void addSigned(QJsonObject &offer, const QString &folder)
{
    const auto manifest = readFile(folder + QStringLiteral("/manifest.json"));
    const auto signature = readFile(folder + QStringLiteral("/manifest.sig"));
    // Both files must read, or neither key is added and the offer goes out without manifest
    // members.
    if (!manifest || !signature)
        return;
    offer.insert(QStringLiteral("manifest"), QString::fromLatin1(manifest->toBase64()));
    offer.insert(QStringLiteral("manifestSig"), QString::fromLatin1(signature->toBase64()));
}

QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

NRUpdateReleases::NRUpdateReleases(const QString &dir)
    : m_dir(dir)
{
}

QString NRUpdateReleases::folderOf(const QString &versionText) const
{
    const auto v = strictVersion(versionText);
    if (m_dir.isEmpty() || !v)
        return {};
    // The text is joined as given, not re-printed from v, so "01.2" names folder 01.2, not 1.2.
    return m_dir + QLatin1Char('/') + versionText;
}

QVersionNumber NRUpdateReleases::newest() const
{
    QVersionNumber best;
    if (m_dir.isEmpty())
        return best;
    const QStringList names = QDir(m_dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const auto v = strictVersion(name);
        // Comparison is numeric: with 1.2.0 and 1.10.0 both holding agent.tar, 1.10.0 wins; a
        // folder without agent.tar is skipped.
        if (v && QFileInfo(m_dir + QLatin1Char('/') + name + QStringLiteral("/agent.tar")).isFile() && *v > best)
            best = *v;
    }
    return best;
}

QString NRUpdateReleases::fullPath(const QVersionNumber &version)
{
    return QStringLiteral("/updates/agent/%1/full").arg(version.toString());
}

QString NRUpdateReleases::patchPath(const QVersionNumber &version, const QVersionNumber &from)
{
    return QStringLiteral("/updates/agent/%1/patch/%2").arg(version.toString(), from.toString());
}

QJsonObject NRUpdateReleases::offerFor(const QVersionNumber &current) const
{
    const QVersionNumber version = newest();
    if (version.isNull())
        return {{QStringLiteral("available"), false}};
    const QString folder = folderOf(version.toString());
    // A failed read leaves full empty, giving size 0 and the hash of no bytes instead of failing
    // the offer.
    const QByteArray full = readFile(folder + QStringLiteral("/agent.tar")).value_or(QByteArray());
    // A device already on the newest version still gets every member, with available false.
    QJsonObject offer{
        {QStringLiteral("available"), version > current},
        {QStringLiteral("version"), version.toString()},
        {QStringLiteral("fullSize"), double(full.size())},
        {QStringLiteral("sha256Full"), sha256Of(full)},
        {QStringLiteral("downloadUrlFull"), fullPath(version)},
        {QStringLiteral("patchSize"), 0},
        {QStringLiteral("releaseNotes"), QString()},
        {QStringLiteral("mandatory"), false},
    };
    const QString patchFolder = folder + QStringLiteral("/from-") + current.toString();
    // A null current skips the patch lookup; a missing from-<current>/agent.patch leaves a
    // full-only offer.
    const auto patchBytes = current.isNull() ? std::nullopt : readFile(patchFolder + QStringLiteral("/agent.patch"));
    if (patchBytes) {
        offer.insert(QStringLiteral("patchSize"), double(patchBytes->size()));
        offer.insert(QStringLiteral("sha256Patch"), sha256Of(*patchBytes));
        offer.insert(QStringLiteral("downloadUrlPatch"), patchPath(version, current));
        // With a patch, only the patch folder's manifest is attached; when it has none, the
        // version folder's is not used instead.
        addSigned(offer, patchFolder);
    } else {
        addSigned(offer, folder);
    }
    return offer;
}

std::optional<QByteArray> NRUpdateReleases::archive(const QString &version) const
{
    const QString folder = folderOf(version);
    if (folder.isEmpty())
        return std::nullopt;
    return readFile(folder + QStringLiteral("/agent.tar"));
}

std::optional<QByteArray> NRUpdateReleases::patch(const QString &version, const QString &from) const
{
    const QString folder = folderOf(version);
    // from is checked as well, since it too is joined into the path as given.
    if (folder.isEmpty() || !strictVersion(from))
        return std::nullopt;
    return readFile(folder + QStringLiteral("/from-") + from + QStringLiteral("/agent.patch"));
}

} // namespace Norvik::Server

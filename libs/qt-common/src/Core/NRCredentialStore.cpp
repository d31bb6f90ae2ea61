#include "Norvik/Core/NRCredentialStore.h"

#include "Platform/Linux/NRSecretService.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace Norvik::Core {

using Norvik::Platform::NRSecretService;

namespace {

const QString kApplicationId = QStringLiteral("Norvik.Tessel");
// Entry types, after the credential manager's generic and domain-password credentials.
const QString kGeneric = QStringLiteral("generic");
const QString kDomainPassword = QStringLiteral("domain-password");

NRCredentialStatus statusOf(NRSecretService::Result result)
{
    switch (result) {
    case NRSecretService::Result::Done: return NRCredentialStatus::Done;
    case NRSecretService::Result::NotFound: return NRCredentialStatus::NotFound;
    case NRSecretService::Result::Failed: break;
    }
    return NRCredentialStatus::PlatformFailed;
}

} // namespace

NRCredentialStore::NRCredentialStore(QObject *parent)
    : QObject(parent)
{
}

NRCredentialStore::~NRCredentialStore() = default;

bool NRCredentialStore::isAvailable() const
{
    return NRSecretService::isAvailable();
}

QString NRCredentialStore::secretTarget(const QString &key)
{
    return QStringLiteral("%1::secret::%2").arg(kApplicationId, key);
}

QString NRCredentialStore::credentialTarget(const QString &deviceId, const QString &protocol)
{
    return QStringLiteral("%1::%2::%3").arg(kApplicationId, deviceId, protocol);
}

QString NRCredentialStore::readSecret(const QString &key, bool *found) const
{
    const std::optional<QByteArray> blob = NRSecretService::lookup(secretTarget(key), kGeneric);
    if (found)
        *found = blob.has_value();
    return blob ? QString::fromUtf8(*blob) : QString();
}

NRCredentialStatus NRCredentialStore::writeSecret(const QString &key, const QString &text)
{
    const QByteArray blob = text.toUtf8();
    if (blob.size() > kMaxBlobBytes)
        return NRCredentialStatus::InvalidSize;
    return statusOf(NRSecretService::store(secretTarget(key), kGeneric, key, blob, "text/plain"));
}

NRCredentialStatus NRCredentialStore::removeSecret(const QString &key)
{
    return statusOf(NRSecretService::remove(secretTarget(key), kGeneric));
}

NRStoredCredential NRCredentialStore::load(const QString &deviceId, const QString &protocol) const
{
    NRStoredCredential credential;
    const std::optional<QByteArray> blob = NRSecretService::lookup(credentialTarget(deviceId, protocol), kGeneric);
    if (!blob)
        return credential;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(*blob, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return credential;
    const QJsonObject object = doc.object();
    credential.deviceId = deviceId;
    credential.protocol = protocol;
    credential.username = object.value(QStringLiteral("username")).toString();
    credential.password = object.value(QStringLiteral("password")).toString();
    credential.domain = object.value(QStringLiteral("domain")).toString();
    credential.found = true;
    return credential;
}

NRCredentialStatus NRCredentialStore::save(const NRStoredCredential &credential)
{
    // QJsonObject keeps its keys sorted, so the blob's keys come out in alphabetical order.
    QJsonObject object{{QStringLiteral("username"), credential.username},
                       {QStringLiteral("password"), credential.password}};
    if (!credential.domain.isEmpty())
        object.insert(QStringLiteral("domain"), credential.domain);
    const QByteArray blob = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (blob.isEmpty() || blob.size() > kMaxBlobBytes)
        return NRCredentialStatus::InvalidSize;
    return statusOf(NRSecretService::store(credentialTarget(credential.deviceId, credential.protocol), kGeneric,
                                           credential.username, blob, "application/json"));
}

NRCredentialStatus NRCredentialStore::writeWindowsRdpAutoFill(const QString &host, const QString &username,
                                                             const QString &password)
{
    QByteArray blob;
    blob.reserve(password.size() * 2);
    for (const QChar c : password) {
        blob.append(static_cast<char>(c.unicode() & 0xFF));
        blob.append(static_cast<char>(c.unicode() >> 8));
    }
    return statusOf(NRSecretService::store(QStringLiteral("TERMSRV/%1").arg(host), kDomainPassword, username, blob,
                                           "application/octet-stream"));
}

NRStoredCredential NRCredentialStore::readWindowsRdpAutoFill(const QString &host) const
{
    NRStoredCredential credential;
    const std::optional<NRSecretService::Entry> entry =
        NRSecretService::lookupEntry(QStringLiteral("TERMSRV/%1").arg(host), kDomainPassword);
    if (!entry || entry->blob.size() % 2 != 0)
        return credential;
    QString password;
    password.reserve(entry->blob.size() / 2);
    for (qsizetype i = 0; i + 1 < entry->blob.size(); i += 2)
        password.append(QChar(char16_t(quint8(entry->blob.at(i)) | (quint8(entry->blob.at(i + 1)) << 8))));
    credential.username = entry->userName;
    credential.password = password;
    credential.found = true;
    return credential;
}

} // namespace Norvik::Core

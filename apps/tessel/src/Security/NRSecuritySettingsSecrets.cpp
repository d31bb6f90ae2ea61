// The stored form of the policy's two passwords, and which store each is
// read from.
#include "Security/NRSecuritySettings.h"

#include "Norvik/Core/NRLogger.h"
#include "Security/NRDataProtection.h"

#include <QSettings>

namespace Norvik::Tessel {

namespace {
const QString kProtectedPrefix = QStringLiteral("dpapi:");
const QString kPlainPrefix = QStringLiteral("plain:");
const QString kLegacyKey = QStringLiteral("unattendedPassword");
const QString kProtectedKey = QStringLiteral("unattendedPasswordEnc");
} // namespace

std::optional<QString> NRSecuritySettings::protectSecret(const QString &text, const QString &label)
{
    if (text.isEmpty())
        return QString();
    QString error;
    const std::optional<QByteArray> blob = NRDataProtection::protect(text.toUtf8(), label, &error);
    if (!blob) {
        // Never the clear text instead: the caller keeps the stored value.
        NR_LOG_WARN(QStringLiteral("DPAPI CryptProtectData failed; secret not saved - the stored value is kept"),
                    {QStringLiteral("secret"), label}, {QStringLiteral("error"), error});
        return std::nullopt;
    }
    return kProtectedPrefix + QString::fromLatin1(blob->toHex());
}

QString NRSecuritySettings::unprotectSecret(const QString &stored, const QString &label)
{
    if (stored.isEmpty())
        return {};
    if (stored.startsWith(kPlainPrefix))
        return stored.mid(kPlainPrefix.size());
    if (!stored.startsWith(kProtectedPrefix))
        return stored;
    const QByteArray blob = QByteArray::fromHex(stored.mid(kProtectedPrefix.size()).toLatin1());
    if (blob.isEmpty())
        return {};
    const std::optional<QByteArray> plain = NRDataProtection::unprotect(blob, label);
    if (!plain) {
        NR_LOG_WARN(QStringLiteral("DPAPI CryptUnprotectData failed — password reset required"),
                    {QStringLiteral("secret"), label});
        return {};
    }
    return QString::fromUtf8(*plain);
}

QSettings &NRSecuritySettings::pickSecretStore(QSettings &machine, QSettings &user, const QString &group,
                                               const QString &protectedKey, const QString &legacyKey)
{
    const QString prefix = group + QLatin1Char('/');
    if (machine.contains(prefix + protectedKey) || machine.contains(prefix + legacyKey))
        return machine;
    return user;
}

QString NRSecuritySettings::readUnattendedPassword(QSettings &store)
{
    const QString label = QLatin1String(kUnattendedLabel);
    const QString stored = policyString(store.value(kProtectedKey));
    const bool hasLegacy = store.contains(kLegacyKey);
    if (!stored.isEmpty()) {
        if (hasLegacy)
            dropCleartextPassword(store);
        return unprotectSecret(stored, label);
    }
    if (!hasLegacy)
        return {};

    const QString legacy = policyString(store.value(kLegacyKey));
    if (legacy.isEmpty()) {
        dropCleartextPassword(store);
        return {};
    }
    if (store.isWritable()) {
        // Until protection works the clear text stays where it is, so the
        // password is not lost; protectSecret has said why.
        if (const auto protectedForm = protectSecret(legacy, label)) {
            store.setValue(kProtectedKey, *protectedForm);
            store.remove(kLegacyKey);
            store.sync();
            NR_LOG_INFO(QStringLiteral("Unattended password migrated from cleartext to encrypted storage"),
                        {QStringLiteral("store"), store.fileName()});
        }
        return legacy;
    }
    NR_LOG_WARN(QStringLiteral("Unattended password is stored in cleartext and this process cannot rewrite the store - "
                               "run the console as an administrator so it can be re-saved encrypted"),
                {QStringLiteral("store"), store.fileName()});
    return legacy;
}

void NRSecuritySettings::dropCleartextPassword(QSettings &store)
{
    if (store.isWritable()) {
        store.remove(kLegacyKey);
        store.sync();
        return;
    }
    NR_LOG_WARN(QStringLiteral("Unattended password is still stored in cleartext and this process cannot rewrite the "
                               "store - run the console as an administrator so it can be re-saved encrypted"),
                {QStringLiteral("store"), store.fileName()});
}

} // namespace Norvik::Tessel

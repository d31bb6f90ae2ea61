#pragma once

#include <QObject>
#include <QString>

namespace Norvik::Core {

// Result of every write and removal of the credential store.
enum class NRCredentialStatus : int {
    Done = 0,
    NotFound = 1,
    PlatformFailed = 2,
    InvalidSize = 3, // empty, or larger than NRCredentialStore::kMaxBlobBytes
};

// A user name and password a technician saved for one device and protocol.
struct NRStoredCredential
{
    QString deviceId;
    QString protocol;
    QString username;
    QString password;
    QString domain;
    bool found = false; // set by load(); false: there is no such credential
};

// The program's secrets in the user's platform credential store (the Secret
// Service here): sign-in tokens by key, per-device credentials and the entry
// that lets the RDP client sign in without asking. Stateless; any thread.
// There is never a fallback to a file: without a store every write fails and
// every read finds nothing.
class NRCredentialStore : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype kMaxBlobBytes = 5120;

    explicit NRCredentialStore(QObject *parent = nullptr);
    ~NRCredentialStore() override;

    bool isAvailable() const;

    static QString secretTarget(const QString &key);
    static QString credentialTarget(const QString &deviceId, const QString &protocol);

    // The secret's text; *found tells an empty secret from a missing one.
    QString readSecret(const QString &key, bool *found = nullptr) const;
    NRCredentialStatus writeSecret(const QString &key, const QString &text);
    NRCredentialStatus removeSecret(const QString &key);

    NRStoredCredential load(const QString &deviceId, const QString &protocol) const;
    NRCredentialStatus save(const NRStoredCredential &credential);

    NRCredentialStatus writeWindowsRdpAutoFill(const QString &host, const QString &username, const QString &password);
    // The RDP client's sign-in for the host as written above; found false
    // when there is none (deviceId and protocol stay empty).
    NRStoredCredential readWindowsRdpAutoFill(const QString &host) const;
};

} // namespace Norvik::Core

#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

// What the sign-in and settings screen tests need beyond the screens: the
// reference server's test hooks (accounts, two-factor secrets, the identity
// provider stand-in, held answers), authenticator codes, a fake browser on
// PATH, the X11 clipboard read by xclip, the policy stores and the logger's
// rotated copies. Published to the QML tests as the singleton SignInKit of
// module NorvikTest.SignIn.
class NRSignInUiKit : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString clipboardText READ clipboardText NOTIFY clipboardTextChanged)

public:
    explicit NRSignInUiKit(QObject *parent = nullptr);
    ~NRSignInUiKit() override;

    QString clipboardText() const { return m_clipboardText; }

    // {id, email, password, totpSecret (hex)}
    Q_INVOKABLE QVariantMap makeAccount(const QString &email, bool totp, bool ssoOnly);
    Q_INVOKABLE QString totpCode(const QString &secretHex) const;
    // Wrong now and one step either side.
    Q_INVOKABLE QString wrongTotpCode(const QString &secretHex) const;
    // An admin call of a test hook: {status, data}.
    Q_INVOKABLE QVariantMap post(const QString &path, const QVariantMap &body) const;
    Q_INVOKABLE QVariantMap get(const QString &path) const;
    // Drops scripted answers not used yet and releases held requests.
    Q_INVOKABLE void clearAnswers() const;
    Q_INVOKABLE int heldRequests() const;
    // The device's own view of its approval configuration (device secret).
    Q_INVOKABLE QVariantMap deviceApprovalConfig() const;
    Q_INVOKABLE QString serverBaseUrl() const;

    // "record": log each call; "follow": also follow the address with curl.
    Q_INVOKABLE void setBrowserMode(const QString &mode);
    Q_INVOKABLE QStringList browserCalls() const;
    Q_INVOKABLE void pointAccountServiceAtStandIn();

    Q_INVOKABLE void readClipboard();
    Q_INVOKABLE void clearClipboard();

    Q_INVOKABLE QString config(const QString &key) const;
    Q_INVOKABLE void setConfig(const QString &key, const QString &value) const;
    // Registers a PC on the server under this process's identity and starts
    // the receiver with it.
    Q_INVOKABLE void startReceiver(QObject *app) const;

    // The policy stores: file text, and whether each can be written (an
    // unwritable one lies where not even root can create a file).
    Q_INVOKABLE QString machineStoreText() const;
    Q_INVOKABLE QString userStoreText() const;
    Q_INVOKABLE void setStoresWritable(bool machine, bool user);
    // A value written into the machine-wide store behind the page's back.
    Q_INVOKABLE void writeMachineValue(const QString &key, const QVariant &value) const;
    Q_INVOKABLE void clearStores() const;
    // Without a data folder no secret can be protected.
    Q_INVOKABLE void setSecretProtectionAvailable(bool available);

    // Rotated copies of the log beside its file, `ageDays` old.
    Q_INVOKABLE bool writeRotatedLog(int n, int ageDays) const;
    Q_INVOKABLE bool rotatedLogExists(int n) const;

Q_SIGNALS:
    void clipboardTextChanged();

private:
    QString rotatedPath(int n) const;

    QTemporaryDir m_dir;
    QString m_browserLog;
    QString m_logPath;
    QString m_machineDir;
    QString m_userDir;
    QByteArray m_dataHome;
    QString m_clipboardText;
};

#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

namespace Norvik::Network {
class NRRestClient;
struct NRRestResponse;
} // namespace Norvik::Network

namespace Norvik::Hub {

// The settings page's view of the account and the connection (read from the
// application object's properties by name, with the configuration as the
// fallback) and the signed-in user's password change, whose new tokens it
// hands on through tokensReplaced.
class NRSettingsManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString serverUrl READ serverUrl NOTIFY settingsChanged)
    Q_PROPERTY(QString tenantId READ tenantId NOTIFY settingsChanged)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY settingsChanged)
    Q_PROPERTY(QString userName READ userName NOTIFY settingsChanged)
    Q_PROPERTY(QString userRole READ userRole NOTIFY settingsChanged)
    Q_PROPERTY(QString connectionId READ connectionId NOTIFY settingsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString successMessage READ successMessage NOTIFY successMessageChanged)

public:
    NRSettingsManager(Norvik::Network::NRRestClient *client, QObject *app, QObject *parent = nullptr);
    ~NRSettingsManager() override;

    QString serverUrl() const;
    QString tenantId() const;
    static QString appVersion();
    QString userEmail() const { return appText("username"); }
    QString userName() const { return appText("username"); }
    QString userRole() const { return appText("userRole"); }
    QString connectionId() const { return appText("connectionId"); }
    bool loading() const { return m_loading; }
    QString errorMessage() const { return m_errorMessage; }
    QString successMessage() const { return m_successMessage; }

    Q_INVOKABLE void changePassword(const QString &currentPassword, const QString &newPassword);
    Q_INVOKABLE void save();
    // The server address a person typed, as the program takes it: trimmed,
    // "https://" put in front when no scheme was given; empty unless it is an
    // http or https address with a host.
    Q_INVOKABLE QString serverAddressFromInput(const QString &text) const;
    // Whether `address` names another server than the current one, that is
    // whether switching to it would sign out and register this PC again.
    Q_INVOKABLE bool isOtherServer(const QString &address) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    void settingsChanged();
    void loadingChanged();
    void errorMessageChanged();
    void successMessageChanged();
    void tokensReplaced(const QString &accessToken, const QString &refreshToken);

private:
    // A message is kept as its source text (and argument) and translated
    // again when the language changes; a server's own text stays as it came.
    struct Message
    {
        const char *source = nullptr;
        QString argument;
        QString literal;
    };

    QString appText(const char *property) const;
    static QString translated(const Message &message);
    void setError(const Message &message);
    void setSuccess(const Message &message);
    void retranslate();
    void onChangePasswordReply(const Norvik::Network::NRRestResponse &response, quint64 generation);

    QPointer<Norvik::Network::NRRestClient> m_client;
    QPointer<QObject> m_app;
    bool m_loading = false;
    QString m_errorMessage;
    QString m_successMessage;
    Message m_error;
    Message m_success;
};

} // namespace Norvik::Hub

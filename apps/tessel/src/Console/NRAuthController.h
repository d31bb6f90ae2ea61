#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

namespace Norvik::Network {
class NRRestClient;
struct NRRestResponse;
} // namespace Norvik::Network

namespace Norvik::Tessel {

// The second step of a password sign-in for accounts with two-factor
// sign-in: holds the user and the challenge the password step named, sends
// the code the user typed with that challenge and reports the server's
// verdict. A generation number drops answers of an abandoned challenge.
class NRAuthController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isVerifying READ isVerifying NOTIFY stateChanged)
    Q_PROPERTY(QString userId READ userId NOTIFY stateChanged)
    Q_PROPERTY(bool challenged READ challenged NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    explicit NRAuthController(Norvik::Network::NRRestClient *client, QObject *parent = nullptr);
    ~NRAuthController() override;

    bool isVerifying() const { return m_verifying; }
    QString userId() const { return m_userId; }
    bool challenged() const { return !m_userId.isEmpty(); }
    QString error() const { return m_error; }

    // `challengeId` is what the password step answered with; the code step
    // presents it so the server knows which challenge the code answers.
    void beginChallenge(const QString &userId, const QString &challengeId = {});
    Q_INVOKABLE void verify(const QString &code);
    Q_INVOKABLE void cancel();

    static QString verifyErrorText(const Norvik::Network::NRRestResponse &response);

Q_SIGNALS:
    void stateChanged();
    void errorChanged();
    void verifySucceeded(const QJsonObject &data);
    void verifyFailed(const QString &error);

private:
    void onVerifyReply(const Norvik::Network::NRRestResponse &response, int generation);
    void refuse(const QString &text);

    Norvik::Network::NRRestClient *m_client;
    QString m_userId;
    QString m_challengeId;
    bool m_verifying = false;
    QString m_error;
    int m_generation = 0;
};

} // namespace Norvik::Tessel

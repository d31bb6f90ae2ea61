#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QTcpServer;
class QTcpSocket;
class QTimer;

namespace Norvik::Network {
class NRRestClient;
struct NRRestResponse;
} // namespace Norvik::Network

namespace Norvik::Tessel {

// Single sign-on through the account service from the desktop: the
// authorization-code flow with PKCE in the user's browser, the redirect taken
// on a loopback listener at 127.0.0.1:7777, the code redeemed at the provider
// and its ID token traded at the management server for the console's tokens.
// Also opens the provider's end-session page at sign-out and waits on a second
// loopback listener for the browser to come back. Stores no token itself.
// Late replies are dropped by generation numbers, one per activity.
class NROidcDesktopFlow : public QObject
{
    Q_OBJECT

public:
    enum class State { Idle = 0, AwaitingBrowser = 1, ExchangingCode = 2, ExchangingIdToken = 3, Failed = 4 };
    Q_ENUM(State)

    static constexpr quint16 kLoopbackPort = 7777;
    static constexpr int kSignInTimeoutMs = 1800000;
    static constexpr int kSignOutTimeoutMs = 15000;
    // A request head larger than this is not a browser's redirect.
    static constexpr qsizetype kMaxRequestHeadBytes = 16384;
    // A browser sends its redirect as soon as it connects: a loopback
    // connection is closed this long after it was accepted, and the sign-in
    // listener keeps no more than this many open at once.
    static constexpr int kLoopbackReadTimeoutMs = 10000;
    static constexpr int kMaxLoopbackConnections = 16;

    explicit NROidcDesktopFlow(Norvik::Network::NRRestClient *client, QObject *parent = nullptr);
    ~NROidcDesktopFlow() override;

    State state() const { return m_state; }
    void start(const QString &issuer, const QString &clientId, const QString &scope);
    void cancel();
    void signOut(const QString &issuer, const QString &clientId, const QString &idTokenHint);

    // Test seams: shorter sign-in and sign-out time-outs.
    void setTimeoutsForTest(int signInMs, int signOutMs);

    static QString randomString(int bytes);
    static QString codeChallenge(const QString &verifier);
    // Status 200, or 400 for a request the listener refuses.
    static QByteArray httpResponse(const QString &body, int status = 200);
    static QString successPage();
    static QString failurePage(const QString &reason);
    static QString signedOutPage();

Q_SIGNALS:
    void stateChanged(Norvik::Tessel::NROidcDesktopFlow::State s);
    void loginSucceeded(const QString &accessToken, const QString &refreshToken, const QJsonObject &user);
    void loginFailed(const QString &reason);
    void vestraIdTokenReceived(const QString &vestraIdToken);
    void signOutCompleted();

private Q_SLOTS:
    void onIncomingConnection();
    void onSignOutIncomingConnection();

private:
    void setState(State state);
    void readRequestHead(QTcpSocket *socket, void (NROidcDesktopFlow::*handler)(QTcpSocket *, const QByteArray &));
    void handleLoopbackRequest(QTcpSocket *socket, const QByteArray &data);
    void handleSignOutRequest(QTcpSocket *socket, const QByteArray &data);
    static void writeHttpResponse(QTcpSocket *socket, const QString &body, int status = 200);
    static void refuse(QTcpSocket *socket, const QString &body) { writeHttpResponse(socket, body, 400); }
    // Method and target of the request line (up to the first CR LF, or all of
    // the data when there is none or it stands first); false without two blanks.
    static bool parseRequestLine(const QByteArray &data, QString *method, QString *target);
    void onCallback(const QString &code, const QString &state);
    void exchangeCode(const QString &code);
    void onTokenReply(QNetworkReply *reply, int generation);
    void exchangeIdToken(const QString &idToken);
    void onExchangeReply(const Norvik::Network::NRRestResponse &response, int generation);
    void fail(const QString &reason);
    void closeSignInListener();
    void onDiscoveryReply(QNetworkReply *reply, int generation, const QString &fallback, const QString &clientId,
                          const QString &idTokenHint, const QString &postLogoutRedirect);
    void openEndSession(const QString &address, const QString &clientId, const QString &idTokenHint,
                        const QString &postLogoutRedirect);
    void finishSignOut();
    void onSignOutTimeout();

    Norvik::Network::NRRestClient *m_client;
    QNetworkAccessManager *m_network;
    QPointer<QTcpServer> m_listener;
    QPointer<QTimer> m_timer;
    int m_generation = 0;
    QString m_codeVerifier;
    QString m_stateValue;
    QString m_nonce;
    QString m_redirectUri;
    QString m_issuer;
    QString m_clientId;
    QString m_scope;
    State m_state = State::Idle;
    int m_signInTimeoutMs = kSignInTimeoutMs;
    int m_signInConnections = 0;
    bool m_connectionCapLogged = false;

    QPointer<QTcpServer> m_signOutListener;
    QPointer<QTimer> m_signOutTimer;
    bool m_signOutInProgress = false;
    int m_signOutGeneration = 0;
    int m_signOutTimeoutMs = kSignOutTimeoutMs;
    QString m_signOutIssuer;

    QHash<QTcpSocket *, QByteArray> m_heads;
};

} // namespace Norvik::Tessel

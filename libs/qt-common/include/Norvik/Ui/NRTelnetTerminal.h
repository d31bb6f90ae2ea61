#pragma once

#include "Norvik/Ui/NRTelnetParser.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringDecoder>

class QTcpSocket;

namespace Norvik::Ui {

// Back end of a plain-text Telnet terminal: strips Telnet commands from the
// received stream, answers option negotiation with a fixed policy (the server
// echoes and suppresses go-ahead), hands the text to QML and sends the user's
// input with IAC bytes escaped.
class NRTelnetTerminal : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString host READ host WRITE setHost NOTIFY hostChanged)
    Q_PROPERTY(int port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(bool connected READ isConnected NOTIFY connectedChanged)
    Q_PROPERTY(bool connecting READ isConnecting NOTIFY connectingChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)

public:
    explicit NRTelnetTerminal(QObject *parent = nullptr);
    ~NRTelnetTerminal() override;

    QString host() const { return m_host; }
    void setHost(const QString &host);
    int port() const { return m_port; }
    void setPort(int port);
    bool isConnected() const { return m_connected; }
    bool isConnecting() const { return m_connecting; }
    QString lastError() const { return m_lastError; }

    Q_INVOKABLE void connectToHost();
    Q_INVOKABLE void disconnectFromHost();
    Q_INVOKABLE void sendInput(const QString &utf8);

Q_SIGNALS:
    void hostChanged();
    void portChanged();
    void connectedChanged();
    void connectingChanged();
    void lastErrorChanged();
    void outputAppended(const QString &chunk);
    void errorOccurred(const QString &reason);
    void disconnected();

private Q_SLOTS:
    void onSocketConnected();
    void onSocketDisconnected();
    void onSocketReadyRead();
    void onSocketError();

private:
    void setConnected(bool on);
    void setConnecting(bool on);
    void setLastError(const QString &text);
    void writeToPeer(const QByteArray &bytes);

    QString m_host;
    int m_port = 23;
    bool m_connected = false;
    bool m_connecting = false;
    QString m_lastError;
    QPointer<QTcpSocket> m_socket;
    NRTelnetParser m_parser;
    // One decoder per connection, so a character split between reads stays whole.
    QStringDecoder m_decoder{QStringDecoder::Utf8};
};

} // namespace Norvik::Ui

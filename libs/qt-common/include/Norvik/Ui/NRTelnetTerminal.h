#pragma once

#include "Norvik/Ui/NRTelnetParser.h"
#include "Norvik/Ui/NRTextTerminal.h"

#include <QPointer>
#include <QStringDecoder>

class QTcpSocket;

namespace Norvik::Ui {

// Back end of a plain-text Telnet terminal: strips Telnet commands from the
// received stream, answers option negotiation with a fixed policy (the server
// echoes and suppresses go-ahead), hands the text to QML and sends the user's
// input with IAC bytes escaped.
class NRTelnetTerminal : public NRTextTerminal
{
    Q_OBJECT

public:
    explicit NRTelnetTerminal(QObject *parent = nullptr);
    ~NRTelnetTerminal() override;

    Q_INVOKABLE void connectToHost() override;
    Q_INVOKABLE void disconnectFromHost() override;
    Q_INVOKABLE void sendInput(const QString &utf8) override;

private Q_SLOTS:
    void onSocketConnected();
    void onSocketDisconnected();
    void onSocketReadyRead();
    void onSocketError();

private:
    void writeToPeer(const QByteArray &bytes);

    QPointer<QTcpSocket> m_socket;
    NRTelnetParser m_parser;
    // One decoder per connection, so a character split between reads stays whole.
    QStringDecoder m_decoder{QStringDecoder::Utf8};
};

} // namespace Norvik::Ui

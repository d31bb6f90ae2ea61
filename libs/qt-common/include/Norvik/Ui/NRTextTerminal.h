#pragma once

#include <QObject>
#include <QString>

namespace Norvik::Ui {

// What the plain-text terminals share: the destination, the connection
// flags, the last failure, and the signals the terminal windows bind to.
class NRTextTerminal : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString host READ host WRITE setHost NOTIFY hostChanged)
    Q_PROPERTY(int port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(bool connected READ isConnected NOTIFY connectedChanged)
    Q_PROPERTY(bool connecting READ isConnecting NOTIFY connectingChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)

public:
    QString host() const { return m_host; }
    void setHost(const QString &host);
    int port() const { return m_port; }
    void setPort(int port);
    bool isConnected() const { return m_connected; }
    bool isConnecting() const { return m_connecting; }
    QString lastError() const { return m_lastError; }

    Q_INVOKABLE virtual void connectToHost() = 0;
    Q_INVOKABLE virtual void disconnectFromHost() = 0;
    Q_INVOKABLE virtual void sendInput(const QString &utf8) = 0;

Q_SIGNALS:
    void hostChanged();
    void portChanged();
    void connectedChanged();
    void connectingChanged();
    void lastErrorChanged();
    void outputAppended(const QString &chunk);
    void errorOccurred(const QString &reason);
    void disconnected();

protected:
    NRTextTerminal(int defaultPort, QObject *parent);

    void setConnected(bool on);
    void setConnecting(bool on);
    void setLastError(const QString &text);
    // Sets the last failure and reports it.
    void fail(const QString &text);
    // The refusals every connection attempt starts with (one already under
    // way, no host); false when the attempt must not go on.
    bool mayStart();

private:
    QString m_host;
    int m_port;
    bool m_connected = false;
    bool m_connecting = false;
    QString m_lastError;
};

} // namespace Norvik::Ui

#pragma once

#include <QObject>
#include <QTcpServer>

// A TCP listener on 127.0.0.1 that only counts who connects: a control that
// shows an owner's text as markup would fetch an <img> from it. QML type
// "NorvikTest.LoopbackListener".
class NRLoopbackListener : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int port READ port CONSTANT)
    Q_PROPERTY(int connections READ connections NOTIFY connectionsChanged)

public:
    explicit NRLoopbackListener(QObject *parent = nullptr);

    int port() const;
    int connections() const { return m_connections; }

Q_SIGNALS:
    void connectionsChanged();

private:
    QTcpServer m_server;
    int m_connections = 0;
};

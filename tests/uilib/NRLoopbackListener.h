#pragma once

#include <QObject>
#include <QStringList>
#include <QTcpServer>

// An HTTP listener on 127.0.0.1 for QML tests: it records the path of every
// request it receives and answers with a one-pixel picture, so a test can
// show that a text fetched nothing from the network (or that a rich text did).
class NRLoopbackListener : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int port READ port CONSTANT)
    Q_PROPERTY(QStringList requests READ requests NOTIFY requestsChanged)

public:
    explicit NRLoopbackListener(QObject *parent = nullptr);

    int port() const;
    QStringList requests() const { return m_requests; }

    Q_INVOKABLE void clear();

Q_SIGNALS:
    void requestsChanged();

private:
    void accept();

    QTcpServer m_server;
    QStringList m_requests;
};

#pragma once

#include <QObject>
#include <QString>

class NRE2ePc;

// What the endpoint and add-device screens are tested against, published to
// QML as `endpointsKit`: a private sshd and an x11vnc on loopback, on free
// ports that the runner's reference server probes, and on request a second
// PC running the real program, announced and waiting for a claim.
class NREndpointsTestKit : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int sshPort READ sshPort CONSTANT)
    Q_PROPERTY(int vncPort READ vncPort CONSTANT)
    Q_PROPERTY(int closedPort READ closedPort CONSTANT)

public:
    explicit NREndpointsTestKit(QObject *parent = nullptr);
    ~NREndpointsTestKit() override;

    int sshPort() const;
    int vncPort() const;
    // A port nothing listens on.
    int closedPort() const;

    // Starts the second PC's program against the reference server; gives the
    // Connection ID it announced (nine symbols, no hyphens), or empty.
    Q_INVOKABLE QString startPc();

    // Starts the daemons; the reference server's arguments that make it
    // probe them.
    static QStringList startServices();

private:
    NRE2ePc *m_pc = nullptr;
};

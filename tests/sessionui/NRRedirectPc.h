#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class NRTestServer;
class NRE2ePc;

namespace NRTest {
class PrivateCups;
} // namespace NRTest

namespace Norvik::Tessel {
class NRTesselApp;
} // namespace Norvik::Tessel

// A receiving PC for the printer and USB lists (context property
// `redirectPc`): the real program on a PC of its own, printing through a
// private CUPS scheduler (a default raw queue "rawq" and a network queue
// "office", both ending at a listener of the test) and sharing USB devices
// through a stand-in usbip that the test tells what to answer. Started on
// first use; the application object of the test joins it as technician.
class NRRedirectPc : public QObject
{
    Q_OBJECT

public:
    NRRedirectPc(NRTestServer &server, Norvik::Tessel::NRTesselApp &app, QObject *parent = nullptr);
    ~NRRedirectPc() override;

    // Empty once the PC is online, else what went wrong.
    Q_INVOKABLE QString start();
    // A session to the PC joined by the application object (a new tab),
    // the redirect channels of both ends up; the session's id, or empty.
    Q_INVOKABLE QString open();
    // Print jobs that reached the queues' listener, and whether one holds
    // exactly the test page for that printer and session.
    Q_INVOKABLE int jobCount() const;
    Q_INVOKABLE bool jobIsTestPage(int index, const QString &printer, const QString &sessionId) const;
    // The scheduler ends: the PC lists no printers from then on.
    Q_INVOKABLE void stopPrinters();
    // The devices the PC's usbip lists, each "busId vendor:product".
    Q_INVOKABLE void setUsbDevices(const QStringList &devices);
    // Binding fails with this text from now on; empty lets it succeed.
    Q_INVOKABLE void failBind(const QString &error);
    // List requests the PC answered (each one runs its usbip's list).
    Q_INVOKABLE int usbListRuns() const;
    // Records of the PC's program with this message so far.
    Q_INVOKABLE int logged(const QString &message);

private:
    QString tool(const QString &name) const;

    NRTestServer &m_server;
    Norvik::Tessel::NRTesselApp &m_app;
    QString m_admin;
    QString m_deviceId;
    QString m_failure;
    bool m_started = false;
    std::unique_ptr<NRTest::PrivateCups> m_cups;
    std::unique_ptr<NRE2ePc> m_pc;
};

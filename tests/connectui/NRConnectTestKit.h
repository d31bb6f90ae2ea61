#pragma once

#include "NRTestServer.h"

#include <QObject>
#include <QVariantMap>

#include <memory>
#include <vector>

namespace Norvik::Agent {
class NRManagementChannel;
}

// What the connect screens' tests need of the outside (context property
// `connectKit`): keys sent to a window of the test's choice (a TestCase sends
// its own to the window it lives in), and PCs registered
// in the technician's organisation and online on their management channel,
// as the reference server needs them for a connect by Connection ID; the test
// approves their invitations as the person at the PC would.
class NRConnectTestKit : public QObject
{
    Q_OBJECT

public:
    explicit NRConnectTestKit(NRTestServer &server, QObject *parent = nullptr);
    ~NRConnectTestKit() override;

    // {"deviceId", "connectionId", "index"}; with a password the PC takes a
    // connection that gives it without asking anyone.
    Q_INVOKABLE QVariantMap create(const QString &token, const QString &hostname, const QString &password);
    // The newest session the PC was invited to; empty while none.
    Q_INVOKABLE QString lastInvite(int index) const;
    // Approves as the PC; true when the server accepted.
    Q_INVOKABLE bool approve(int index, const QString &sessionId) const;

    // The secret of the program's keyring entry, read by a second client
    // (secret-tool); empty when there is none.
    Q_INVOKABLE QString keyring(const QString &target, const QString &type) const;
    // The files of the test's private folders (home, runtime, machine
    // stores) that hold `text`, as UTF-8 or UTF-16.
    Q_INVOKABLE QStringList filesHolding(const QString &text) const;

    Q_INVOKABLE void keyClick(QObject *window, int key, int modifiers = 0);
    // Closes every shown top-level window but `keep` (the windows a launch
    // opened), so that none takes the keyboard from the test's window once
    // the window manager has mapped it; how many it closed.
    Q_INVOKABLE int closeOtherWindows(QObject *keep);
    Q_INVOKABLE void keyClicks(QObject *window, const QString &text);

private:
    struct Pc;
    NRTestServer &m_server;
    std::vector<std::unique_ptr<Pc>> m_pcs;
};

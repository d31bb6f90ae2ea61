#pragma once

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>

class QClipboard;

namespace Norvik::Network {
class NRWebSocket;
}

namespace Norvik::Hub {

// Carries the technician's clipboard text to the remote PC of one session tab
// as clipboard frames (type 17) on the tab's relay, sealed under the session
// key when there is one, and puts the PC's clipboard frames on the local
// clipboard without echoing them back.
//
// Every tab owns one, yet the console has one system clipboard: only the tab
// the technician works in (its owner sets the focus flag) sends local changes
// and applies remote text, so a copied secret reaches that PC alone. Whether
// sync is on is the technician's choice; nothing here switches it on.
class NRClipboardSync : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)

public:
    explicit NRClipboardSync(QObject *parent = nullptr);
    ~NRClipboardSync() override;

    // The session's AES-256-GCM key, set by the tab's owner; empty sends and
    // takes plain frames.
    QByteArray sessionKey;

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool on);

    // Off until the owner says this tab is the one in use.
    bool isFocused() const { return m_focused; }
    void setFocused(bool focused);

    // The tab's relay and its frame counter (shared with the tab's other
    // senders, renewed at every relay connection). Frames of type 17 that
    // arrive on the relay are taken from now on.
    void attach(Network::NRWebSocket *relay, std::atomic<quint32> *sequence);

    Q_INVOKABLE void syncToRemote();

public Q_SLOTS:
    void onLocalClipboardChanged();
    void onRemoteClipboardReceived(const QByteArray &bytes);
    void onRelayBinaryFrame(const QByteArray &bytes);

Q_SIGNALS:
    void enabledChanged();
    void clipboardReceived(const QString &text);
    void clipboardSent();
    void syncError(const QString &error);

private:
    static QClipboard *systemClipboard();

    QPointer<Network::NRWebSocket> m_relay;
    QMetaObject::Connection m_relayFrames;
    std::atomic<quint32> *m_sequence = nullptr;
    bool m_enabled = true;
    bool m_focused = false;
    bool m_suppressNextLocalChange = false;
    QString m_lastSentText;
};

} // namespace Norvik::Hub

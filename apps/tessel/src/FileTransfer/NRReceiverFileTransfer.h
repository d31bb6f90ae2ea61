#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

namespace Norvik::Network {
class NRWebSocket;
}

namespace Norvik::Agent {

class NRFileTransfer;

// The receiving PC's side of file transfer, on the agent relay socket: takes
// every file-chunk message of the relay into its engine under the
// "allowFileTransfer" permission (read for every frame), and answers each
// finished or refused file with FILE_RESULT, as text or, when the session has
// a key, as a sealed frame. A relay that drops, or a session that ends, takes
// the unfinished files with it, unanswered.
class NRReceiverFileTransfer : public QObject
{
    Q_OBJECT

public:
    explicit NRReceiverFileTransfer(Norvik::Network::NRWebSocket *relay, QObject *parent = nullptr);

    NRFileTransfer *engine() const { return m_engine; }

    // Where the session key comes from (the session handler's); read for
    // every message.
    void setSessionKeySource(std::function<QByteArray()> source) { m_keySource = std::move(source); }

    // Once the device is registered: "fileTransfer.downloadDir", by default
    // "%1/Norvik/downloads" under the home folder. Returns the folder.
    QString applyConfiguredDownloadDir();

    // The incoming session ended: files in progress are cancelled, unanswered.
    void onIncomingSessionEnded();

private:
    void onBinaryMessage(const QByteArray &bytes);
    void onIncomingFinished(const QString &name, const QString &digest, bool ok, const QString &reason);
    void refreshKey();

    Norvik::Network::NRWebSocket *m_relay = nullptr;
    NRFileTransfer *m_engine = nullptr;
    std::function<QByteArray()> m_keySource;
};

} // namespace Norvik::Agent

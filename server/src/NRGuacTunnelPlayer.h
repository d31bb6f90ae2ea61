#pragma once

#include "Norvik/Network/NRGuacInstructionParser.h"

#include <QJsonArray>
#include <QObject>
#include <QString>

#include <functional>

class QWebSocket;

namespace Norvik::Server {

// Plays a device's script on one open gateway tunnel. Steps, in order:
//   {"text": "..."} or {"base64": "..."}, with "binary": true for binary
//     frames and "splits": [offsets] to cut the bytes into several messages
//     (offsets in bytes; text frames are cut at character offsets);
//   {"pause": ms};
//   {"waitFor": "opcode"}: until the client has sent such an instruction;
//   {"close": code}.
// Every message the client sends is handed to the recorder.
class NRGuacTunnelPlayer : public QObject
{
    Q_OBJECT

public:
    using Recorder = std::function<void(const QString &text, bool binary)>;

    NRGuacTunnelPlayer(QWebSocket *socket, const QJsonArray &script, Recorder recorder);

private:
    void step();
    void onClientBytes(const QByteArray &bytes);

    QWebSocket *m_socket;
    QJsonArray m_script;
    qsizetype m_next = 0;
    QString m_waitingFor;
    QStringList m_seenOpcodes;
    Recorder m_recorder;
    Norvik::Network::NRGuacInstructionParser m_parser;
};

} // namespace Norvik::Server

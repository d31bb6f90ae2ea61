/*
 * Replays a JSON script of steps to a client over a WebSocket and hands every message the client
 * sends to the recorder. The constructor hooks both message signals to the recorder and to
 * onClientBytes, then queues step(). step() walks m_script from m_next and sends frames until it
 * meets a pause (which re-arms a timer), a waitFor whose opcode has not yet arrived (kept in
 * m_waitingFor), or a close. onClientBytes parses what arrives into instructions, collects their
 * opcodes in m_seenOpcodes, and calls step() again once the awaited opcode is among them.
 */
#include "NRGuacTunnelPlayer.h"

#include <QJsonObject>
#include <QTimer>
#include <QWebSocket>

namespace Norvik::Server {

NRGuacTunnelPlayer::NRGuacTunnelPlayer(QWebSocket *socket, const QJsonArray &script, Recorder recorder)
    : QObject(socket)
    , m_socket(socket)
    , m_script(script)
    , m_recorder(std::move(recorder))
{
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        // Text frames go to the recorder as they are; binary frames are decoded from UTF-8 only
        // for the recorder, and the parser still gets the raw bytes.
        m_recorder(text, false);
        onClientBytes(text.toUtf8());
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &bytes) {
        m_recorder(QString::fromUtf8(bytes), true);
        onClientBytes(bytes);
    });
    // A zero timer runs the first steps only after the constructor has returned and control is
    // back in the event loop.
    QTimer::singleShot(0, this, &NRGuacTunnelPlayer::step);
}

void NRGuacTunnelPlayer::onClientBytes(const QByteArray &bytes)
{
    m_parser.append(bytes);
    while (auto instr = m_parser.next())
        m_seenOpcodes.append(instr->opcode);
    if (!m_waitingFor.isEmpty() && m_seenOpcodes.contains(m_waitingFor)) {
        // removeAll consumes every copy of the opcode, so a later waitFor for the same opcode
        // needs a newly sent instruction.
        m_seenOpcodes.removeAll(m_waitingFor);
        m_waitingFor.clear();
        step();
    }
}

void NRGuacTunnelPlayer::step()
{
    while (m_next < m_script.size()) {
        const QJsonObject s = m_script.at(m_next++).toObject();
        if (s.contains(QStringLiteral("pause"))) {
            // m_next already points past the pause, so the timer resumes with the following step.
            QTimer::singleShot(s.value(QStringLiteral("pause")).toInt(), this, &NRGuacTunnelPlayer::step);
            return;
        }
        if (s.contains(QStringLiteral("waitFor"))) {
            const QString opcode = s.value(QStringLiteral("waitFor")).toString();
            // An opcode that arrived before its waitFor was reached satisfies the wait at once,
            // and the loop goes on.
            if (m_seenOpcodes.contains(opcode)) {
                m_seenOpcodes.removeAll(opcode);
                continue;
            }
            m_waitingFor = opcode;
            return;
        }
        if (s.contains(QStringLiteral("close"))) {
            // A "close" value that is not a number falls back to code 1000.
            m_socket->close(static_cast<QWebSocketProtocol::CloseCode>(s.value(QStringLiteral("close")).toInt(1000)));
            return;
        }
        const bool binary = s.value(QStringLiteral("binary")).toBool(false);
        // When a step has both "base64" and "text", the base64 payload is the one sent.
        const QByteArray bytes = s.contains(QStringLiteral("base64"))
            ? QByteArray::fromBase64(s.value(QStringLiteral("base64")).toString().toLatin1())
            : s.value(QStringLiteral("text")).toString().toUtf8();
        const QString text = QString::fromUtf8(bytes);
        qsizetype from = 0;
        QList<qsizetype> cuts;
        for (const QJsonValue &v : s.value(QStringLiteral("splits")).toArray())
            cuts.append(v.toInteger());
        // The final cut at the end sends whatever follows the last split, so with no splits the
        // payload goes as one message; text "abcdef" with splits [2,4] goes as "ab", "cd", "ef".
        cuts.append(binary ? bytes.size() : text.size());
        for (qsizetype cut : cuts) {
            // Each cut is clamped to run from the previous cut to the end, so an offset that is
            // out of order or too large gives an empty piece rather than an overlapping one.
            cut = std::clamp<qsizetype>(cut, from, binary ? bytes.size() : text.size());
            if (binary)
                m_socket->sendBinaryMessage(bytes.mid(from, cut - from));
            else
                m_socket->sendTextMessage(text.mid(from, cut - from));
            from = cut;
        }
    }
}

} // namespace Norvik::Server

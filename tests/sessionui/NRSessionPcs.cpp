// The runner is a QGuiApplication: the test keyboard's widget path is left out.
#undef QT_WIDGETS_LIB
#include <QTest>

#include "NRSessionPcs.h"

#include "App/NRTesselApp.h"
#include "FileTransfer/NRFileTransfer.h"
#include "FileTransfer/NRFileTransferUI.h"
#include "FileTransfer/NRReceiverFileTransfer.h"
#include "NRQmlTestSetup.h"
#include "NRTestPolicy.h"
#include "NRTestServer.h"
#include "Norvik/Network/NRAesGcm.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRRestClient.h"
#include "Norvik/Network/NRUploadConfirmations.h"
#include "Norvik/Network/NRWebSocket.h"
#include "Receiver/NRSessionHandler.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <atomic>

using Norvik::Agent::NRSessionHandler;
using Norvik::Network::NRWebSocket;
using Norvik::Tessel::NRTesselApp;
namespace Codec = Norvik::Network::NRFrameCodec;

namespace {

// Upper bound for open()'s wait until the PC's handler is Active and the application has a tab for
// the session.
constexpr int kWaitMs = 30000;
constexpr quint8 kPictureFrame = 0; // JPEG
// Binary relay frames whose first byte is this value are kept by create() for takeInput instead of
// reaching the handler.
constexpr quint8 kInputFrame = 16;

// One instance shared by every QML engine; the destructor clears it, so the next publish builds a
// fresh one.
NRSessionPcs *thePcs = nullptr;

void publishPcs(QQmlEngine *engine, NRTestServer &server, NRTesselApp &app, QObject *owner)
{
    if (!thePcs)
        thePcs = new NRSessionPcs(server, app, owner);
    // The first call creates the object, parented to that owner; later engines receive the same
    // one.
    engine->rootContext()->setContextProperty(QStringLiteral("pcs"), thePcs);
}

const bool registered = NRQmlTestSetup::addExtension(&publishPcs);

} // namespace

// One receiving PC per session: its registered device and session, the decoded key, a handler
// speaking over its own REST client and relay socket, and what the technician sent it, kept in
// arrival order for the accessor methods.
struct NRSessionPcs::Pc
{
    NRTestServer::Device device;
    NRTestServer::Session session;
    // Raw bytes of the session's hex e2eKey, filled in by create(); while empty, sendPicture sends
    // unsealed JPEG.
    QByteArray key;
    // Declared first so it goes last: a request still in flight ends with
    // the REST client, before the handler it reports to.
    std::unique_ptr<NRSessionHandler> handler;
    Norvik::Network::NRRestClient rest;
    NRWebSocket relay;
    // The counter handed to every frame this PC encodes; sendPicture also uses its current value
    // in the encryption.
    std::atomic<quint32> sequence{0};
    QVariantList inputs;
    QStringList presets;
    QVariantList monitorSwitches;
    QStringList chats;
    QVariantList annotations;
    // Received files are saved here; downloadFolder() exposes the path.
    QTemporaryDir downloads;
    // Declared after the handler and the relay it listens to, so it goes first.
    std::unique_ptr<Norvik::Agent::NRReceiverFileTransfer> files;

    void startFiles()
    {
        // The key source asks the handler each time it runs, so the setSessionKey call that
        // create() makes after this still reaches it.
        files = std::make_unique<Norvik::Agent::NRReceiverFileTransfer>(&relay);
        NRSessionHandler *h = handler.get();
        files->setSessionKeySource([h] { return h->sessionKey(); });
        files->engine()->setDownloadDir(downloads.path());
    }

    // An input frame as the PC opens it: plain, or sealed under the key with
    // the header as associated data.
    void takeInput(const QByteArray &bytes)
    {
        const auto frame = Codec::decodeFrame(bytes);
        // Frames that do not decode are dropped without a record.
        if (!frame)
            return;
        QByteArray record = frame->payload;
        if (frame->flags & quint8(Norvik::Network::NRFrameFlags::Sealed)) {
            const auto plain = Norvik::Network::NRAesGcm::openSealedPayload(key, frame->payload,
                                                                            bytes.left(Codec::kHeaderSize));
            // A sealed frame that fails to open under the key is dropped.
            if (!plain)
                return;
            record = *plain;
        }
        if (record.isEmpty())
            return;
        // The record's first byte picks the kind, 0 mouse and 1 key; other kinds, and bodies that
        // fail to decode, are ignored.
        const QByteArray body = record.mid(1);
        if (record.at(0) == 0) {
            if (const auto m = Codec::decodeMouseInput(body))
                inputs.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("mouse")}, {QStringLiteral("x"), m->x},
                                          {QStringLiteral("y"), m->y}, {QStringLiteral("button"), m->button},
                                          {QStringLiteral("action"), m->action}});
        } else if (record.at(0) == 1) {
            if (const auto k = Codec::decodeKeyInput(body))
                inputs.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("key")}, {QStringLiteral("key"), k->keyCode},
                                          {QStringLiteral("state"), k->state}, {QStringLiteral("modifiers"), k->modifiers}});
        }
    }
};

NRSessionPcs::NRSessionPcs(NRTestServer &server, NRTesselApp &app, QObject *parent)
    : QObject(parent)
    , m_server(server)
    , m_app(app)
    , m_admin(server.adminToken())
{
    // The registration flag is named only to silence an unused-variable warning.
    Q_UNUSED(registered);
}

NRSessionPcs::~NRSessionPcs()
{
    // The drag process is killed and every PC's relay closed before the members go.
    endDrag();
    closeAll();
    thePcs = nullptr;
}

NRSessionPcs::Pc *NRSessionPcs::pc(const QString &sessionId) const
{
    const auto it = m_pcs.find(sessionId);
    // Null for an unknown id; each per-session method checks this and returns an empty value or
    // does nothing.
    return it == m_pcs.end() ? nullptr : it->second.get();
}

QVariantMap NRSessionPcs::create(const QString &hostname)
{
    // Every session of these tests runs over the relay, where the PC reads it.
    nrPutPolicy(QStringLiteral("network/connectionMode"), 1);
    // On any failed step the partly built Pc is discarded and an empty map returned; only a
    // complete one enters m_pcs.
    auto pc = std::make_unique<Pc>();
    pc->device = m_server.registerDevice(m_admin, hostname);
    if (m_server.post(QStringLiteral("/devices/%1/approval-config").arg(pc->device.id),
                      {{QStringLiteral("approvalMode"), QStringLiteral("auto")}},
                      {{"x-device-secret", pc->device.secret.toUtf8()}})
            .status
        != 200)
        return {};
    pc->rest.setBaseUrl(m_server.apiUrl());
    pc->rest.setDeviceSecret(pc->device.secret);
    pc->handler = std::make_unique<NRSessionHandler>(&pc->rest, &pc->relay);
    pc->handler->setDeviceId(pc->device.id);
    // The lambdas capture this pointer and use the handler as their context, so they stop with the
    // handler.
    Pc *raw = pc.get();
    connect(&pc->relay, &NRWebSocket::textMessageReceived, raw->handler.get(), &NRSessionHandler::onRelayTextMessage);
    // Input stays here: the handler would inject it into this test's own display.
    connect(&pc->relay, &NRWebSocket::binaryFrameReceived, raw->handler.get(), [raw](const QByteArray &bytes) {
        // Empty frames and every type other than input go on to the handler.
        if (!bytes.isEmpty() && quint8(bytes.at(0)) == kInputFrame)
            raw->takeInput(bytes);
        else
            raw->handler->onRelayBinaryFrame(bytes);
    });
    connect(raw->handler.get(), &NRSessionHandler::qualityPresetReceived, raw->handler.get(),
            [raw](const QString &preset) { raw->presets.append(preset); });
    connect(raw->handler.get(), &NRSessionHandler::monitorSwitchRequested, raw->handler.get(),
            [raw](int index) { raw->monitorSwitches.append(index); });
    connect(raw->handler.get(), &NRSessionHandler::chatMessageReceived, raw->handler.get(),
            [raw](const QString &text) { raw->chats.append(text); });
    connect(raw->handler.get(), &NRSessionHandler::annotationReceived, raw->handler.get(), [raw](const QByteArray &data) {
        // An empty annotation is recorded as a clear; other data is read as a JSON object, and
        // text that is not one gives an empty map.
        if (data.isEmpty())
            raw->annotations.append(QVariantMap{{QStringLiteral("clear"), true}});
        else
            raw->annotations.append(QJsonDocument::fromJson(data).object().toVariantMap());
    });
    pc->startFiles();

    pc->session = m_server.createSession(m_admin, pc->device.id);
    if (pc->session.id.isEmpty())
        return {};
    pc->key = QByteArray::fromHex(pc->session.e2eKey.toLatin1());
    pc->handler->setSessionKey(pc->key);
    pc->handler->startPolling();
    pc->handler->onSessionInviteReady(pc->session.id);
    // What QML gets: the id, the technician's relay token and the hex key, the three values
    // connectDirect takes.
    const QVariantMap out{{QStringLiteral("sessionId"), pc->session.id},
                          {QStringLiteral("relayToken"), pc->session.technicianToken},
                          {QStringLiteral("e2eKey"), pc->session.e2eKey}};
    // Stored under the session id; a repeated id would replace, and so destroy, the earlier Pc.
    m_pcs[pc->session.id] = std::move(pc);
    return out;
}

QString NRSessionPcs::open(const QString &hostname)
{
    const QVariantMap made = create(hostname);
    const QString sessionId = made.value(QStringLiteral("sessionId")).toString();
    if (sessionId.isEmpty())
        return {};
    m_app.connectDirect(sessionId, made.value(QStringLiteral("relayToken")).toString(),
                        made.value(QStringLiteral("e2eKey")).toString());
    Pc *p = pc(sessionId);
    // Both ends must be ready: the PC's handler Active and the application's tab present; on
    // timeout the id is empty but the Pc stays in m_pcs.
    if (!QTest::qWaitFor([&] { return p->handler->state() == NRSessionHandler::Active && m_app.tabIndexOf(sessionId) >= 0; },
                         kWaitMs))
        return {};
    return sessionId;
}

bool NRSessionPcs::sendPicture(const QString &sessionId, int width, int height, const QString &colour)
{
    Pc *p = pc(sessionId);
    if (!p)
        return false;
    QImage picture(width, height, QImage::Format_RGB32);
    // The colour is any name QColor reads, such as "#ff0000"; the JPEG is saved at quality 90.
    picture.fill(QColor(colour));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 90);
    // Pictures are sealed without the header as associated data.
    quint8 flags = quint8(Norvik::Network::NRFrameFlags::KeyFrame);
    QByteArray payload = jpeg;
    if (!p->key.isEmpty()) {
        const auto sealed = Norvik::Network::NRAesGcm::encrypt(p->key, jpeg, p->sequence.load());
        if (!sealed)
            return false;
        // The sealed payload is laid out as IV, then ciphertext, then tag.
        payload = sealed->iv + sealed->ciphertext + sealed->tag;
        flags |= quint8(Norvik::Network::NRFrameFlags::Sealed);
    }
    const QByteArray frame = Codec::encodeFrame(p->sequence, kPictureFrame, payload, flags);
    // False when encoding gives no bytes or the socket refuses the frame.
    return !frame.isEmpty() && p->relay.sendBinaryFrameUnthrottled(frame);
}

void NRSessionPcs::sendControl(const QString &sessionId, const QVariantMap &message)
{
    // The map goes out as compact JSON text; an unknown id sends nothing.
    if (Pc *p = pc(sessionId))
        p->relay.sendTextMessage(
            QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(message)).toJson(QJsonDocument::Compact)));
}

QVariantList NRSessionPcs::inputs(const QString &sessionId) const
{
    const Pc *p = pc(sessionId);
    return p ? p->inputs : QVariantList();
}

void NRSessionPcs::clearInputs(const QString &sessionId)
{
    if (Pc *p = pc(sessionId))
        p->inputs.clear();
}

QStringList NRSessionPcs::presets(const QString &sessionId) const
{
    const Pc *p = pc(sessionId);
    return p ? p->presets : QStringList();
}

QVariantList NRSessionPcs::monitorSwitches(const QString &sessionId) const
{
    const Pc *p = pc(sessionId);
    return p ? p->monitorSwitches : QVariantList();
}

void NRSessionPcs::keyPress(QObject *window, int key, int modifiers)
{
    // Objects that are not a QWindow are ignored; key and modifiers arrive from QML as the integer
    // values of the Qt enums.
    if (auto *target = qobject_cast<QWindow *>(window))
        QTest::keyPress(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
}

void NRSessionPcs::keyRelease(QObject *window, int key, int modifiers)
{
    if (auto *target = qobject_cast<QWindow *>(window))
        QTest::keyRelease(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
}

bool NRSessionPcs::sendChat(const QString &sessionId, const QString &text)
{
    Pc *p = pc(sessionId);
    if (!p)
        return false;
    const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("CHAT")},
                                                      {QStringLiteral("text"), text},
                                                      {QStringLiteral("sender"), QStringLiteral("agent")}})
                                .toJson(QJsonDocument::Compact);
    // The chat goes as JSON with sender "agent" in a binary frame of type 9, encoded with the
    // session's key.
    const QByteArray frame = Codec::encodeOrSealFrame(p->sequence, 9, json, p->key);
    return !frame.isEmpty() && p->relay.sendBinaryFrameUnthrottled(frame);
}

QStringList NRSessionPcs::chats(const QString &sessionId) const
{
    const Pc *p = pc(sessionId);
    return p ? p->chats : QStringList();
}

QVariantList NRSessionPcs::annotations(const QString &sessionId) const
{
    const Pc *p = pc(sessionId);
    return p ? p->annotations : QVariantList();
}

void NRSessionPcs::setFilesSilent(const QString &sessionId, bool silent)
{
    Pc *p = pc(sessionId);
    if (!p)
        return;
    // Silent removes the file receiver; turning it back on builds a fresh one only when none
    // exists.
    if (silent)
        p->files.reset();
    else if (!p->files)
        p->startFiles();
}

QString NRSessionPcs::downloadFolder(const QString &sessionId) const
{
    const Pc *p = pc(sessionId);
    return p ? p->downloads.path() : QString();
}

void NRSessionPcs::allowFileTransfer(bool allowed)
{
    // A user permission, so it holds for every session rather than one.
    nrSetUserPermission(QStringLiteral("allowFileTransfer"), allowed);
}

void NRSessionPcs::setConfirmationTimeout(const QString &sessionId, int ms)
{
    // Does nothing when the session has no file-transfer model of this type.
    if (auto *model = qobject_cast<Norvik::Hub::NRFileTransferUI *>(m_app.fileTransferUIFor(sessionId)))
        model->confirmations()->setTimeoutMs(ms);
}

QString NRSessionPcs::makeFile(const QString &name, qint64 size, bool sparse)
{
    const QString path = m_files.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    // A sparse file is only sized, with no data written.
    if (sparse)
        return file.resize(size) ? path : QString();
    QByteArray block(64 * 1024, Qt::Uninitialized);
    // Written in 64 KiB blocks, the last cut to what remains: 100000 bytes go as 65536 then 34464;
    // n keeps counting across blocks, so no two blocks repeat.
    for (qint64 written = 0, n = 0; written < size; written += block.size()) {
        for (char &c : block)
            c = char((n++ * 2654435761u) >> 13);
        if (file.write(block.constData(), std::min<qint64>(block.size(), size - written)) < 0)
            return {};
    }
    return path;
}

QString NRSessionPcs::sha256(const QString &path) const
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Empty when the file cannot be opened or read; otherwise 64 lowercase hex digits.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

void NRSessionPcs::dragUrls(int x, int y, int toX, int toY, const QStringList &urls)
{
    // Any earlier drag is ended first; the result is then -1 while pending, 0 on "drop copied", 1
    // on "drop refused", and 3 if the process exits without either line.
    endDrag();
    m_dragResult = -1;
    connect(&m_drag, &QProcess::readyReadStandardOutput, this, [this] {
        while (m_drag.canReadLine()) {
            const QByteArray line = m_drag.readLine().trimmed();
            if (line == "drop copied")
                m_dragResult = 0;
            else if (line == "drop refused")
                m_dragResult = 1;
        }
    });
    connect(&m_drag, &QProcess::finished, this, [this] {
        if (m_dragResult == -1)
            m_dragResult = 3;
    });
    // Standard error passes through to the test's output; standard output carries the result lines
    // read above.
    m_drag.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_drag.start(QStringLiteral(NR_DROP_SOURCE),
                 QStringList{QString::number(x), QString::number(y), QString::number(toX), QString::number(toY)} + urls);
}

// The source serves the dropped data until it is ended.
void NRSessionPcs::endDrag()
{
    // Disconnecting first keeps the finished handler from setting 3 on a drag killed here, so
    // dragResult keeps its last value.
    m_drag.disconnect(this);
    if (m_drag.state() != QProcess::NotRunning) {
        m_drag.kill();
        m_drag.waitForFinished(5000);
    }
}

int NRSessionPcs::dragResult() const
{
    return m_dragResult;
}

int NRSessionPcs::track(QObject *object)
{
    // The handle is the entry's index; entries are never removed, so a handle stays valid for the
    // object's life.
    m_tracked.append(object);
    return int(m_tracked.size() - 1);
}

bool NRSessionPcs::alive(int handle) const
{
    // False for an out-of-range handle or once the tracked entry reads null.
    return handle >= 0 && handle < m_tracked.size() && !m_tracked.at(handle).isNull();
}

void NRSessionPcs::closeAll()
{
    for (auto &entry : m_pcs) {
        entry.second->files.reset();
        entry.second->handler->stopPolling();
        // Reconnecting is switched off before the socket is closed, so the relay stays closed;
        // clearing the map then destroys each Pc.
        entry.second->relay.setAutoReconnect(false);
        entry.second->relay.disconnect();
    }
    m_pcs.clear();
}

QString NRSessionPcs::screenColour(int x, int y) const
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    // The global point is moved into the primary screen's coordinates before one pixel of the
    // whole screen is grabbed.
    const QRect at = QRect(x, y, 1, 1).translated(-screen->geometry().topLeft());
    const QImage pixel = screen->grabWindow(0, at.x(), at.y(), 1, 1).toImage();
    // A "#rrggbb" name; empty when there is no screen or the grab fails.
    return pixel.isNull() ? QString() : pixel.pixelColor(0, 0).name();
}

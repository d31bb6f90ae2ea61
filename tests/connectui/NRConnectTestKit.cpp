// QTest's key events take the QApplication path when widgets are linked,
// and this runner's application is a QGuiApplication.
#undef QT_WIDGETS_LIB

#include "NRConnectTestKit.h"

#include "Agent/NRManagementChannel.h"
#include "App/NRTesselApp.h"
#include "NRQmlTestSetup.h"

#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using Norvik::Agent::NRManagementChannel;

// One PC the kit created: the device's ID and secret from the server, its Connection ID, its open
// management channel, and the session ID of the newest invitation that channel announced.
struct NRConnectTestKit::Pc
{
    NRTestServer::Device device;
    QString connectionId;
    std::unique_ptr<NRManagementChannel> channel;
    QString lastInvite;
};

NRConnectTestKit::NRConnectTestKit(NRTestServer &server, QObject *parent)
    : QObject(parent)
    , m_server(server)
{
}

NRConnectTestKit::~NRConnectTestKit() = default;

// Registers the device with the technician's bearer token, accepting 200 or 201. With a password,
// it sets that PC's unattended password, authenticated by the device secret. It then waits up to
// 15 s for the channel to connect. Any failed step returns an empty map, and the partly built Pc
// is destroyed with its channel.
QVariantMap NRConnectTestKit::create(const QString &token, const QString &hostname, const QString &password)
{
    const auto r = m_server.post(QStringLiteral("/devices"), {{QStringLiteral("hostname"), hostname}},
                                 NRTestServer::bearer(token));
    if (r.status != 201 && r.status != 200)
        return {};
    auto pc = std::make_unique<Pc>();
    pc->device.id = r.data().value(QStringLiteral("deviceId")).toString();
    pc->device.secret = r.data().value(QStringLiteral("deviceSecret")).toString();
    pc->connectionId = r.data().value(QStringLiteral("connectionId")).toString();
    if (!password.isEmpty()) {
        const auto set = m_server.post(QStringLiteral("/devices/%1/approval-config").arg(pc->device.id),
                                       {{QStringLiteral("unattendedPassword"), password}},
                                       {{"x-device-secret", pc->device.secret.toUtf8()}});
        if (set.status != 200)
            return {};
    }
    pc->channel = std::make_unique<NRManagementChannel>();
    // The Pc keeps its address when its unique_ptr moves into m_pcs, so the lambda can keep this
    // pointer. The kit is the connection's context, so the connection ends when the kit does.
    Pc *raw = pc.get();
    connect(pc->channel.get(), &NRManagementChannel::sessionInviteReady, this,
            [raw](const QString &sessionId) { raw->lastInvite = sessionId; });
    // The spy is made before connectToServer, so it also catches a connected signal emitted during
    // that call.
    QSignalSpy connected(pc->channel.get(), &NRManagementChannel::connected);
    pc->channel->connectToServer(m_server.baseUrl(), pc->device.id, pc->device.secret);
    if (!connected.wait(15000))
        return {};
    m_pcs.push_back(std::move(pc));
    // The index is the PC's place in m_pcs: the first PC created gets 0, the second gets 1.
    return {{QStringLiteral("deviceId"), raw->device.id},
            {QStringLiteral("connectionId"), raw->connectionId},
            {QStringLiteral("index"), int(m_pcs.size()) - 1}};
}

QString NRConnectTestKit::lastInvite(int index) const
{
    // An index out of range gives an empty string, the same answer as a PC with no invitation yet.
    return index >= 0 && index < int(m_pcs.size()) ? m_pcs[size_t(index)]->lastInvite : QString();
}

bool NRConnectTestKit::approve(int index, const QString &sessionId) const
{
    if (index < 0 || index >= int(m_pcs.size()))
        return false;
    return !m_server.approve(m_pcs[size_t(index)]->device, sessionId).isEmpty();
}

QString NRConnectTestKit::keyring(const QString &target, const QString &type) const
{
    QProcess p;
    p.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("application"),
                                            QStringLiteral("Norvik.Tessel"), QStringLiteral("target"), target,
                                            QStringLiteral("type"), type});
    // Waits at most 20 s. secret-tool exits with 0 only when it found an entry, and its whole
    // standard output is then the answer.
    p.waitForFinished(20000);
    return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()) : QString();
}

QStringList NRConnectTestKit::filesHolding(const QString &text) const
{
    // Searches under NORVIK_TEST_TMP when it is set, otherwise under HOME.
    QString root = qEnvironmentVariable("NORVIK_TEST_TMP");
    if (root.isEmpty())
        root = qEnvironmentVariable("HOME");
    const QByteArray utf8 = text.toUtf8();
    // The UTF-16 form is QString's own code units in host byte order, two bytes each: "ab" gives 4
    // bytes.
    const QByteArray utf16(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // Files over 64 MiB and files that cannot be opened are passed over. NoSymLinks keeps the
        // walk from following links.
        if (file.size() > 64 * 1024 * 1024 || !file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray content = file.readAll();
        if (content.contains(utf8) || content.contains(utf16))
            found.append(file.fileName());
    }
    return found;
}

void NRConnectTestKit::keyClick(QObject *window, int key, int modifiers)
{
    // An object that is not a QWindow gets no key.
    if (auto *target = qobject_cast<QWindow *>(window))
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
}

void NRConnectTestKit::keyClicks(QObject *window, const QString &text)
{
    auto *target = qobject_cast<QWindow *>(window);
    if (!target)
        return;
    for (const QChar ch : text)
        QTest::keyClick(target, ch.toLatin1());
}

int NRConnectTestKit::closeOtherWindows(QObject *keep)
{
    int closed = 0;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        // A window counts as closed only when close() reports that it accepted. Hidden windows and
        // `keep` stay open.
        if (window != keep && window->isVisible() && window->close())
            ++closed;
    }
    return closed;
}

namespace {

void publishKit(QQmlEngine *engine, NRTestServer &server, Norvik::Tessel::NRTesselApp &, QObject *owner)
{
    // The kit is parented to `owner`, which deletes it. QML reaches it as `connectKit`.
    engine->rootContext()->setContextProperty(QStringLiteral("connectKit"), new NRConnectTestKit(server, owner));
}

// Initialising this constant runs addExtension during static initialisation, before the tests
// start.
const bool registered = NRQmlTestSetup::addExtension(&publishKit);

} // namespace

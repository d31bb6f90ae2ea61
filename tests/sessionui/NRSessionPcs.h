#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>
#include <QVariantMap>

#include <map>
#include <memory>

class NRTestServer;

namespace Norvik::Tessel {
class NRTesselApp;
} // namespace Norvik::Tessel

// The receiving PCs of the session-window tests (context property `pcs`):
// each one the receiver's real session handler on its own relay socket,
// approving by itself, with the program's application object joined to it
// as the technician. What reached a PC is read back as the PC decoded it:
// input records (opened with the session key) and control messages.
class NRSessionPcs : public QObject
{
    Q_OBJECT

public:
    NRSessionPcs(NRTestServer &server, Norvik::Tessel::NRTesselApp &app, QObject *parent = nullptr);
    ~NRSessionPcs() override;

    // A PC named `hostname` and a session to it joined by the application
    // object (a new tab); the session's id, empty when it did not come up.
    Q_INVOKABLE QString open(const QString &hostname);
    // The same PC, no tab: the session created on the server only, for a
    // device name that reaches the tab late. {"sessionId", "relayToken"}.
    Q_INVOKABLE QVariantMap create(const QString &hostname);
    // A picture of `width` x `height` in one colour from the PC.
    Q_INVOKABLE bool sendPicture(const QString &sessionId, int width, int height, const QString &colour);
    // A control message from the PC (relay text), as a map.
    Q_INVOKABLE void sendControl(const QString &sessionId, const QVariantMap &message);
    // Input records the PC got, oldest first: {"kind": "mouse", "x", "y",
    // "button", "action"} or {"kind": "key", "key", "state", "modifiers"}.
    Q_INVOKABLE QVariantList inputs(const QString &sessionId) const;
    Q_INVOKABLE void clearInputs(const QString &sessionId);
    // Quality presets and display switches the PC was asked for.
    Q_INVOKABLE QStringList presets(const QString &sessionId) const;
    Q_INVOKABLE QVariantList monitorSwitches(const QString &sessionId) const;
    // Keys to a window of the test's choice (a TestCase sends its own to the
    // window it lives in).
    Q_INVOKABLE void keyPress(QObject *window, int key, int modifiers = 0);
    Q_INVOKABLE void keyRelease(QObject *window, int key, int modifiers = 0);
    // A chat message from the person at the PC, as the PC sends it.
    Q_INVOKABLE bool sendChat(const QString &sessionId, const QString &text);
    // Chat texts the PC got, oldest first.
    Q_INVOKABLE QStringList chats(const QString &sessionId) const;
    // Annotation messages the PC got, oldest first: the stroke's JSON as a
    // map ("tool", "color", "thickness", "points" as [x, y] pairs), or
    // {"clear": true} for a clear.
    Q_INVOKABLE QVariantList annotations(const QString &sessionId) const;
    // Files: the PC keeps what it is sent in a folder of its own and answers
    // each file, unless `silent` (no file-transfer side at the PC at all).
    Q_INVOKABLE void setFilesSilent(const QString &sessionId, bool silent);
    Q_INVOKABLE QString downloadFolder(const QString &sessionId) const;
    // The PC's file-transfer permission, as its settings page would set it.
    Q_INVOKABLE void allowFileTransfer(bool allowed);
    // How long the tab's file model waits for the PC's answer.
    Q_INVOKABLE void setConfirmationTimeout(const QString &sessionId, int ms);
    // A file of the test: `size` bytes of a pattern, or a sparse one; its path.
    Q_INVOKABLE QString makeFile(const QString &name, qint64 size, bool sparse = false);
    // SHA-256 of a file in hex; empty when it cannot be read.
    Q_INVOKABLE QString sha256(const QString &path) const;
    // Another program drags `urls` from a window at (x, y) to the screen
    // point (toX, toY) over XDND, its pointer moved by XTest. The result
    // (dragResult) is -1 until the drag ends, then 0 for a copy taken, 1 for
    // a drop refused, 3 when the program ended without a drop. The program
    // stays until the next drag or endDrag.
    Q_INVOKABLE void dragUrls(int x, int y, int toX, int toY, const QStringList &urls);
    Q_INVOKABLE int dragResult() const;
    Q_INVOKABLE void endDrag();
    // What the screen shows (the root window's pixels) at a point of the
    // desktop, as "#rrggbb".
    Q_INVOKABLE QString screenColour(int x, int y) const;
    // Watches an object: whether it still exists, by the number given.
    Q_INVOKABLE int track(QObject *object);
    Q_INVOKABLE bool alive(int handle) const;
    // Ends every PC of the test.
    Q_INVOKABLE void closeAll();

private:
    struct Pc;
    Pc *pc(const QString &sessionId) const;

    NRTestServer &m_server;
    Norvik::Tessel::NRTesselApp &m_app;
    QString m_admin;
    std::map<QString, std::unique_ptr<Pc>> m_pcs;
    QList<QPointer<QObject>> m_tracked;
    QTemporaryDir m_files;
    QProcess m_drag;
    int m_dragResult = -1;
};

#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

namespace Norvik::Tessel {

// One GUI instance per user: a lock file and a local server, both in the
// user's private runtime folder. A second launch finds the lock held, sends
// "activate" to the first instance and ends; the first instance reports each
// connection as an activation request (the bytes are never read).
class NRSingleInstance : public QObject
{
    Q_OBJECT

public:
    static constexpr char kName[] = "Norvik_Tessel_SingleInstance";

    explicit NRSingleInstance(QObject *parent = nullptr);
    ~NRSingleInstance() override;

    // XDG_RUNTIME_DIR (or Qt's private per-user runtime folder) + "/" + name.
    static QString runtimeFolder();
    static QString lockPath();
    static QString serverPath();

    // Takes the lock (no age makes it stale; a dead owner's lock is taken
    // over), waiting at most 100 ms.
    bool tryLock();
    // First instance, under the lock: removes a leftover socket and listens,
    // for this user only.
    bool listen();
    // Second instance: connects (500 ms), writes "activate" (500 ms) and
    // disconnects. Whether the first instance answered does not matter.
    static void activateRunningInstance();

Q_SIGNALS:
    void activationRequested();

private:
    void onNewConnection();

    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};

} // namespace Norvik::Tessel

#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>

namespace Norvik::Server {

// Checks passwords against their stored hashes on worker threads: a hash
// costs tens of milliseconds on purpose, and the event loop that carries the
// relay and the management channel must not wait for it.
class NRPasswordWorker : public QObject
{
    Q_OBJECT

public:
    explicit NRPasswordWorker(QObject *parent = nullptr);
    ~NRPasswordWorker() override;

    // `done` runs on this object's thread with the outcome.
    void verify(const QString &password, const QString &storedHash, std::function<void(bool)> done);

private:
    QThreadPool m_pool;
};

} // namespace Norvik::Server

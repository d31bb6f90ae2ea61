#include "NRPasswordWorker.h"

#include "NRServerCrypto.h"

#include <QPointer>

namespace Norvik::Server {

NRPasswordWorker::NRPasswordWorker(QObject *parent)
    : QObject(parent)
{
    // Leave a core to the event loop; a queue forms beyond that.
    m_pool.setMaxThreadCount(qBound(1, QThread::idealThreadCount() - 1, 4));
}

NRPasswordWorker::~NRPasswordWorker()
{
    m_pool.clear();
    m_pool.waitForDone();
}

void NRPasswordWorker::verify(const QString &password, const QString &storedHash, std::function<void(bool)> done)
{
    QPointer<NRPasswordWorker> self(this);
    m_pool.start([self, password, storedHash, done = std::move(done)]() mutable {
        const bool ok = NRServerCrypto::verifyPassword(password, storedHash);
        if (!self)
            return;
        QMetaObject::invokeMethod(self.data(), [done = std::move(done), ok] { done(ok); }, Qt::QueuedConnection);
    });
}

} // namespace Norvik::Server

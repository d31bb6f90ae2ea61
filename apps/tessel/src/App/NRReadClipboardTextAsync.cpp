#include "App/NRReadClipboardTextAsync.h"

#include <QCoreApplication>
#include <QPointer>

#include <thread>

namespace Norvik::Tessel {

void readClipboardTextAsync(QObject *context, std::function<QString()> reader, std::function<void(const QString &)> callback)
{
    QPointer<QObject> guarded(context);
    std::thread([guarded, reader = std::move(reader), callback = std::move(callback)] {
        const QString text = reader ? reader() : QString();
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [guarded, callback, text] {
                if (guarded && callback)
                    callback(text);
            },
            Qt::QueuedConnection);
    }).detach();
}

} // namespace Norvik::Tessel

/*
 * Sends a QInputMethodEvent directly to a Qt Quick item, either with only pre-edit text or with
 * only a commit string. Both are registered for QML under NorvikTest 1.0.
 */
#include "NRPreeditSender.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QQuickItem>
#include <QtQml/qqml.h>

void NRPreeditSender::preedit(QQuickItem *item, const QString &text)
{
    // A null item is ignored and no event is sent.
    if (!item)
        return;
    QInputMethodEvent event(text, {});
    QCoreApplication::sendEvent(item, &event);
}

void NRPreeditSender::commit(QQuickItem *item, const QString &text)
{
    if (!item)
        return;
    QInputMethodEvent event;
    event.setCommitString(text);
    QCoreApplication::sendEvent(item, &event);
}

namespace {

void registerSender()
{
    qmlRegisterType<NRPreeditSender>("NorvikTest", 1, 0, "NRPreeditSender");
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(registerSender)

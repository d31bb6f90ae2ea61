#pragma once

#include <QObject>
#include <QString>

class QQuickItem;

// Sends input-method events to an item as an input method would, for QML
// tests of what a field shows while a character is still being composed.
class NRPreeditSender : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Composition in progress: `text` shown as pre-edit, nothing committed.
    Q_INVOKABLE void preedit(QQuickItem *item, const QString &text);
    // Ends the composition by committing `text`.
    Q_INVOKABLE void commit(QQuickItem *item, const QString &text);
};

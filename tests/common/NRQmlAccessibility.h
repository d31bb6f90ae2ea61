#pragma once

#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// Published to a QML test runner as "accessibility" (link this file into the
// runner): a control as a screen reader reaches it, through the accessible
// interface the platform bridge (AT-SPI) calls into. Accessibility is turned
// on at the first call, so that the controls take their roles as they do
// with a screen reader running.
class NRQmlAccessibility : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The accessible name of `item`, as a screen reader reads it.
    Q_INVOKABLE QString name(QObject *item) const;
    // The actions `item` offers ("Press", "Toggle", ...).
    Q_INVOKABLE QStringList actions(QObject *item) const;
    // Performs the action `action` on `item` as a screen reader does; false
    // when the item offers no such action.
    Q_INVOKABLE bool act(QObject *item, const QString &action) const;
    Q_INVOKABLE bool press(QObject *item) const;
    Q_INVOKABLE bool toggle(QObject *item) const;
    // Where a screen reader is told the item lies, in screen coordinates
    // (empty when it is reported nowhere), and whether it is reported as
    // showing.
    Q_INVOKABLE QRect rect(QObject *item) const;
    Q_INVOKABLE bool showing(QObject *item) const;
    // What the bus reads of `item`: "role" (a QAccessible::Role), "name",
    // "description", "value", "text" (its text interface's whole text) and
    // "passwordEdit".
    Q_INVOKABLE QVariantMap describe(QObject *item) const;
    // Every text the bus can read of the window that shows `item`, control
    // by control: names, descriptions, values and the texts of text fields.
    Q_INVOKABLE QStringList windowTexts(QObject *item) const;
};

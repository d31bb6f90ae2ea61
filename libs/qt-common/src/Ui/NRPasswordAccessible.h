#pragma once

#include <QAccessibleObject>

class QQuickItem;

namespace Norvik::Ui {

// What assistive technology (and anything else on the accessibility bus) sees
// of a Qt Quick single-line text input. In a password echo mode: a password
// text with the field's accessible name and description, a text of mask
// characters as long as the typed one, the cursor and the selection; the
// typed value itself is never handed out, also not once the field shows its
// text in clear (an eye toggle): a field that was a password input stays one
// for the bus. Any other field reads as Qt's own interface reads it.
//
// Qt's own interface hands a password field's value out as its text and
// value, whatever the echo mode, and no QML property changes that; so the
// program installs this one below QML (installPasswordAccessibility()).
class NRPasswordAccessible : public QAccessibleObject,
                             public QAccessibleTextInterface,
                             public QAccessibleActionInterface
{
public:
    explicit NRPasswordAccessible(QQuickItem *item);

    // The text of mask characters that stands for `value` in `field`: one
    // mask character for each character typed, none without echo.
    static QString maskFor(const QObject *field, const QString &value);
    // Whether `object` is a text input in a password echo mode, or has been
    // one (then shown in clear by an eye toggle); remembers the first.
    static bool isPasswordInput(QObject *object);

    // QAccessibleInterface
    QWindow *window() const override;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QRect rect() const override;
    QString text(QAccessible::Text type) const override;
    void setText(QAccessible::Text type, const QString &text) override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

    // QAccessibleActionInterface
    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &actionName) const override;

private:
    QQuickItem *item() const;
    // The text the bus gets: the mask for a password field, else the text.
    QString shownText() const;
    // The Accessible attached object of the field (name, description), when
    // the QML set one.
    QObject *attached() const;
};

// Installs the interface above for every Qt Quick text input and masks the
// text of the change notices that password fields send to the bus. Once per
// process; later calls do nothing.
void installPasswordAccessibility();

} // namespace Norvik::Ui

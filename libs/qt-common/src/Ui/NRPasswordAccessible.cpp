#include "NRPasswordAccessible.h"

#include <QAccessible>
#include <QMetaObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalBlocker>

namespace Norvik::Ui {

namespace {

// TextInput.EchoMode: Normal 0, NoEcho 1, Password 2, PasswordEchoOnEdit 3.
constexpr int kEchoNormal = 0;
constexpr int kEchoNone = 1;
// The mask of a field that names none.
constexpr char16_t kDefaultMask = u'\u25CF';

// Set on a field once it has been in a password echo mode: shown in clear by
// an eye toggle, it is still a password field.
constexpr char kWasPassword[] = "_nrWasPassword";

bool isQuickTextInput(const QObject *object)
{
    return object && object->inherits("QQuickTextInput");
}

// While set, the notices that Qt Quick raises are dropped (see accessibleNameOf).
bool s_noticesMuted = false;

// The accessible name the QML gave `attached`. Qt Quick hands out none while
// the field is marked a password edit, which leaves a password field nameless
// for a screen reader (and for anything that finds the field by its name);
// the mark is lifted for the reading, with no signal and no notice going out.
QString accessibleNameOf(QObject *attached)
{
    if (!attached->property("passwordEdit").toBool())
        return attached->property("name").toString();
    const QSignalBlocker blocker(attached);
    s_noticesMuted = true;
    attached->setProperty("passwordEdit", false);
    const QString name = attached->property("name").toString();
    attached->setProperty("passwordEdit", true);
    s_noticesMuted = false;
    return name;
}

} // namespace

NRPasswordAccessible::NRPasswordAccessible(QQuickItem *item)
    : QAccessibleObject(item)
{
}

bool NRPasswordAccessible::isPasswordInput(QObject *object)
{
    if (!isQuickTextInput(object))
        return false;
    if (object->property(kWasPassword).toBool())
        return true;
    if (object->property("echoMode").toInt() == kEchoNormal)
        return false;
    object->setProperty(kWasPassword, true);
    return true;
}

QString NRPasswordAccessible::maskFor(const QObject *field, const QString &value)
{
    if (value.isEmpty() || (field && field->property("echoMode").toInt() == kEchoNone))
        return QString();
    const QString character = field ? field->property("passwordCharacter").toString() : QString();
    return QString(value.size(), character.isEmpty() ? QChar(kDefaultMask) : character.at(0));
}

QQuickItem *NRPasswordAccessible::item() const
{
    return static_cast<QQuickItem *>(object());
}

QString NRPasswordAccessible::shownText() const
{
    QQuickItem *field = item();
    if (!field)
        return QString();
    const QString value = field->property("text").toString();
    return isPasswordInput(field) ? maskFor(field, value) : value;
}

QObject *NRPasswordAccessible::attached() const
{
    QQuickItem *field = item();
    if (!field)
        return nullptr;
    // QML creates the attached object as a child of the object it is
    // attached to; a control may hold a second one of its own making. The
    // one QML reads and writes (Accessible.name) is the one its type's
    // registration hands out.
    for (QObject *child : field->children()) {
        if (!child->inherits("QQuickAccessibleAttached"))
            continue;
        const QQmlAttachedPropertiesFunc attach = qmlAttachedPropertiesFunction(field, child->metaObject());
        QObject *own = attach ? qmlAttachedPropertiesObject(field, attach, false) : nullptr;
        return own ? own : child;
    }
    return nullptr;
}

QWindow *NRPasswordAccessible::window() const
{
    QQuickItem *field = item();
    return field ? field->window() : nullptr;
}

QAccessibleInterface *NRPasswordAccessible::parent() const
{
    QQuickItem *field = item();
    if (!field)
        return nullptr;
    QQuickWindow *itemWindow = field->window();
    // The nearest ancestor that assistive technology sees; the window's own
    // content item stands for the window.
    for (QQuickItem *up = field->parentItem(); up; up = up->parentItem()) {
        if (itemWindow && up == itemWindow->contentItem())
            return QAccessible::queryAccessibleInterface(itemWindow);
        if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(up))
            return iface;
    }
    return itemWindow ? QAccessible::queryAccessibleInterface(itemWindow) : nullptr;
}

// An edit field is a leaf, as Qt's own interface has it: its placeholder and
// background are not separate controls.
QAccessibleInterface *NRPasswordAccessible::child(int) const
{
    return nullptr;
}

int NRPasswordAccessible::childCount() const
{
    return 0;
}

int NRPasswordAccessible::indexOfChild(const QAccessibleInterface *) const
{
    return -1;
}

QAccessibleInterface *NRPasswordAccessible::childAt(int, int) const
{
    return nullptr;
}

QRect NRPasswordAccessible::rect() const
{
    QQuickItem *field = item();
    if (!field || !field->window() || !field->isVisible() || qFuzzyIsNull(field->opacity()))
        return QRect();
    const QPointF topLeft = field->mapToScene(QPointF(0, 0));
    return QRect(field->window()->mapToGlobal(topLeft.toPoint()), QSize(int(field->width()), int(field->height())));
}

QString NRPasswordAccessible::text(QAccessible::Text type) const
{
    QObject *properties = attached();
    switch (type) {
    case QAccessible::Name:
        return properties ? accessibleNameOf(properties) : QString();
    case QAccessible::Description:
        return properties ? properties->property("description").toString() : QString();
    case QAccessible::Value:
        return shownText();
    default:
        return QString();
    }
}

void NRPasswordAccessible::setText(QAccessible::Text, const QString &)
{
    // Nothing is written through the bus: the field takes typed keys only.
}

QAccessible::Role NRPasswordAccessible::role() const
{
    // A field that the QML gave a role of its own keeps it, unless it holds a password.
    QObject *properties = attached();
    if (!properties || isPasswordInput(item()))
        return QAccessible::EditableText;
    bool ok = false;
    const int role = properties->property("role").toInt(&ok);
    return ok ? QAccessible::Role(role) : QAccessible::EditableText;
}

QAccessible::State NRPasswordAccessible::state() const
{
    QAccessible::State st;
    QQuickItem *field = item();
    if (!field)
        return st;
    const bool readOnly = field->property("readOnly").toBool();
    st.passwordEdit = isPasswordInput(field);
    st.editable = !readOnly;
    st.readOnly = readOnly;
    st.selectableText = true;
    st.focusable = true;
    st.focused = field->hasActiveFocus();
    st.disabled = !field->isEnabled();
    if (!field->window() || !field->window()->isVisible() || !field->isVisible() || qFuzzyIsNull(field->opacity()))
        st.invisible = true;
    return st;
}

void *NRPasswordAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface *>(this);
    return QAccessibleObject::interface_cast(type);
}

void NRPasswordAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = 0;
    *endOffset = 0;
    QQuickItem *field = item();
    if (selectionIndex != 0 || !field)
        return;
    *startOffset = field->property("selectionStart").toInt();
    *endOffset = field->property("selectionEnd").toInt();
}

int NRPasswordAccessible::selectionCount() const
{
    int start = 0;
    int end = 0;
    selection(0, &start, &end);
    return start != end ? 1 : 0;
}

void NRPasswordAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void NRPasswordAccessible::removeSelection(int selectionIndex)
{
    if (QQuickItem *field = item(); field && selectionIndex == 0)
        QMetaObject::invokeMethod(field, "deselect");
}

void NRPasswordAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (QQuickItem *field = item(); field && selectionIndex == 0)
        QMetaObject::invokeMethod(field, "select", Q_ARG(int, startOffset), Q_ARG(int, endOffset));
}

int NRPasswordAccessible::cursorPosition() const
{
    QQuickItem *field = item();
    return field ? field->property("cursorPosition").toInt() : 0;
}

void NRPasswordAccessible::setCursorPosition(int position)
{
    if (QQuickItem *field = item())
        field->setProperty("cursorPosition", position);
}

QString NRPasswordAccessible::text(int startOffset, int endOffset) const
{
    const QString mask = shownText();
    if (startOffset < 0 || endOffset < 0 || endOffset > mask.size())
        endOffset = mask.size();
    startOffset = qBound(0, startOffset, endOffset);
    return mask.mid(startOffset, endOffset - startOffset);
}

int NRPasswordAccessible::characterCount() const
{
    return shownText().size();
}

QRect NRPasswordAccessible::characterRect(int offset) const
{
    QQuickItem *field = item();
    if (!field || !field->window())
        return QRect();
    QRectF box;
    if (!QMetaObject::invokeMethod(field, "positionToRectangle", Q_RETURN_ARG(QRectF, box), Q_ARG(int, offset)))
        return QRect();
    const QPointF topLeft = field->mapToScene(box.topLeft());
    return QRect(field->window()->mapToGlobal(topLeft.toPoint()), box.size().toSize());
}

int NRPasswordAccessible::offsetAtPoint(const QPoint &) const
{
    // A mask character sits at each position; which one a point hits tells
    // nothing that the cursor does not.
    return -1;
}

void NRPasswordAccessible::scrollToSubstring(int, int)
{
}

QString NRPasswordAccessible::attributes(int, int *startOffset, int *endOffset) const
{
    *startOffset = 0;
    *endOffset = characterCount();
    return QString();
}

QStringList NRPasswordAccessible::actionNames() const
{
    return {QAccessibleActionInterface::setFocusAction()};
}

void NRPasswordAccessible::doAction(const QString &actionName)
{
    if (QQuickItem *field = item(); field && actionName == QAccessibleActionInterface::setFocusAction())
        field->forceActiveFocus(Qt::OtherFocusReason);
}

QStringList NRPasswordAccessible::keyBindingsForAction(const QString &) const
{
    return {};
}

namespace {

QAccessibleInterface *textInputFactory(const QString &, QObject *object)
{
    // Asked once per object (and class), most derived class first, before
    // Qt Quick's own factory. Every text input, not only those in a password
    // mode now: the first question may come while QML is still building the
    // field, before its echo mode is set.
    if (!isQuickTextInput(object))
        return nullptr;
    NRPasswordAccessible::isPasswordInput(object);
    return new NRPasswordAccessible(static_cast<QQuickItem *>(object));
}

void maskingUpdateHandler(QAccessibleEvent *event);

// Hands `event` to the platform's bridge as Qt does without a handler.
void forwardToBridge(QAccessibleEvent *event)
{
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&maskingUpdateHandler);
}

// Text change notices carry the text that changed: for a password field,
// as many mask characters instead. (Every notice of a field passes here, the
// echo mode's own included, so a field is known as a password field from
// the moment it becomes one.)
void maskingUpdateHandler(QAccessibleEvent *event)
{
    if (s_noticesMuted)
        return;
    const QAccessible::Event type = event->type();
    const bool textNotice =
        type == QAccessible::TextInserted || type == QAccessible::TextRemoved || type == QAccessible::TextUpdated;
    QObject *field = event->object();
    if (!NRPasswordAccessible::isPasswordInput(field) || !textNotice) {
        forwardToBridge(event);
        return;
    }
    QAccessibleInterface *iface = event->accessibleInterface();
    if (!iface)
        return;
    if (type == QAccessible::TextInserted) {
        const auto *inserted = static_cast<QAccessibleTextInsertEvent *>(event);
        QAccessibleTextInsertEvent masked(iface, inserted->changePosition(),
                                          NRPasswordAccessible::maskFor(field, inserted->textInserted()));
        forwardToBridge(&masked);
    } else if (type == QAccessible::TextRemoved) {
        const auto *removed = static_cast<QAccessibleTextRemoveEvent *>(event);
        QAccessibleTextRemoveEvent masked(iface, removed->changePosition(),
                                          NRPasswordAccessible::maskFor(field, removed->textRemoved()));
        forwardToBridge(&masked);
    } else {
        const auto *updated = static_cast<QAccessibleTextUpdateEvent *>(event);
        QAccessibleTextUpdateEvent masked(iface, updated->changePosition(),
                                          NRPasswordAccessible::maskFor(field, updated->textRemoved()),
                                          NRPasswordAccessible::maskFor(field, updated->textInserted()));
        forwardToBridge(&masked);
    }
}

} // namespace

void installPasswordAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&textInputFactory);
    QAccessible::installUpdateHandler(&maskingUpdateHandler);
}

} // namespace Norvik::Ui

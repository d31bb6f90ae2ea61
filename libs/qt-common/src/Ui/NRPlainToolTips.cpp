#include "Norvik/Ui/NRPlainToolTips.h"

#include "Norvik/Core/NRLogger.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QVariant>

namespace Norvik::Ui {

namespace {

// Qt Quick Controls create the one tool tip behind the attached properties on
// its first use and keep it as a dynamic property of the engine, under a name
// that changed between Qt versions; a tool tip found there is used instead.
constexpr const char *kSharedToolTipNames[] = {"_q_QQuickToolTip", "_q_shared_QQuickToolTip"};

} // namespace

void installPlainToolTips(QQmlEngine *engine)
{
    if (!engine || engine->property(kSharedToolTipNames[0]).value<QObject *>())
        return;
    QQmlComponent component(engine);
    component.setData("import Norvik.Ui\nNRToolTip {}\n", QUrl());
    QObject *tip = component.create();
    if (!tip) {
        NR_LOG_WARN(QStringLiteral("The plain-text tool tip could not be created"),
                    {QStringLiteral("error"), component.errorString()});
        return;
    }
    tip->setParent(engine);
    for (const char *name : kSharedToolTipNames)
        engine->setProperty(name, QVariant::fromValue(tip));
}

} // namespace Norvik::Ui

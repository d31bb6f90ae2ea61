#include "Norvik/Ui/NRBundledFonts.h"

#include "Norvik/Core/NRLogger.h"

#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>

namespace Norvik::Ui {

namespace {

struct BundledFamily
{
    QString family;   // what the theme and the screens name
    QString packaged; // the face the system's font package installs
};

bool resolvesTo(const QString &family, const QString &packaged)
{
    return QFontInfo(QFont(family)).family().compare(packaged, Qt::CaseInsensitive) == 0;
}

} // namespace

QStringList registerBundledFonts(const QString &family)
{
    const QList<BundledFamily> bundled{
        {QStringLiteral("Noto Sans KR"), QStringLiteral("Noto Sans CJK KR")},
        {QStringLiteral("JetBrains Mono"), QStringLiteral("JetBrains Mono")},
    };
    QStringList failed;
    for (const BundledFamily &font : bundled) {
        if (font.family != font.packaged)
            QFont::insertSubstitution(font.family, font.packaged);
        if (!resolvesTo(font.family, font.packaged)) {
            NR_LOG_WARN(QStringLiteral("Bundled font could not be registered"), {QStringLiteral("file"), font.family});
            failed.append(font.family);
        }
    }
    QFont defaultFont = QGuiApplication::font();
    defaultFont.setFamily(family);
    QGuiApplication::setFont(defaultFont);
    return failed;
}

} // namespace Norvik::Ui

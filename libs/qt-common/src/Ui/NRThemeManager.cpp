/*
 * Process-wide colour theme: a single manager holds a table of named colour tokens, each a pair of
 * dark and light values, and a dark-mode flag persisted in an INI file under the writable config
 * location. Lookups pick the pair's member for the current mode. setDarkMode stores and syncs the
 * flag, then emits themeChanged. A mutex guards the flag and the table, so lookups may come from
 * any thread.
 */
#include "Norvik/Ui/NRThemeManager.h"

#include <QDir>
#include <QFileInfo>
#include <QJSEngine>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>

namespace Norvik::Ui {

namespace {
const QString kDarkModeKey = QStringLiteral("theme/darkMode");
} // namespace

// Built once on the first call; the language guarantees a single construction even under
// concurrent first calls.
NRThemeManager *NRThemeManager::instance()
{
    static NRThemeManager manager;
    return &manager;
}

QString NRThemeManager::themeFilePath()
{
    // The organisation and application folders come twice: once from the
    // location itself and once more below it; stored files rely on that.
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
           + QStringLiteral("/Norvik/Tessel/theme.ini");
}

NRThemeManager::NRThemeManager()
    : QObject(nullptr)
{
    // A QML engine that reads the object must never take it over and delete it.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    const QString path = themeFilePath();
    // The folder is made first so QSettings can write the file; when the file has no value, dark
    // mode is the default read below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    fillTable();
    QMutexLocker lock(&m_mutex);
    m_darkMode = m_settings->value(kDarkModeKey, true).toBool();
}

NRThemeManager::~NRThemeManager() = default;

void NRThemeManager::fillTable()
{
    // Each entry puts the dark value first and the light one second; highlight is the red at alpha
    // 20 of 255.
    const QColor red(0xD8, 0x24, 0x2F);
    QColor highlight = red;
    highlight.setAlpha(20);
    const auto both = [](const QColor &colour) { return qMakePair(colour, colour); };
    const auto pair = [](const char *dark, const char *light) {
        return qMakePair(QColor(QLatin1String(dark)), QColor(QLatin1String(light)));
    };
    m_tokens = {
        {QStringLiteral("norvikRed"), both(red)},
        {QStringLiteral("norvikRedLight"), both(QColor(0xE8, 0x33, 0x3E))},
        {QStringLiteral("navHighlightBg"), both(highlight)},
        {QStringLiteral("pageBg"), pair("#09090B", "#F4F4F5")},
        {QStringLiteral("surface"), pair("#18181B", "#FFFFFF")},
        {QStringLiteral("surfaceElevated"), pair("#27272A", "#FAFAFA")},
        {QStringLiteral("surfaceHover"), pair("#27272A", "#F4F4F5")},
        {QStringLiteral("border"), pair("#3F3F46", "#D4D4D8")},
        {QStringLiteral("borderActive"), pair("#3F3F46", "#D4D4D8")},
        {QStringLiteral("borderInactive"), pair("#27272A", "#E4E4E7")},
        {QStringLiteral("textPrimary"), pair("#FAFAFA", "#18181B")},
        {QStringLiteral("textSecondary"), pair("#A1A1AA", "#3F3F46")},
        {QStringLiteral("textMuted"), pair("#A1A1AA", "#71717A")},
        {QStringLiteral("safetyRun"), pair("#22C55E", "#16A34A")},
        {QStringLiteral("safetyWarning"), pair("#EAB308", "#CA8A04")},
        {QStringLiteral("safetyStop"), pair("#EF4444", "#DC2626")},
        {QStringLiteral("safetyInfo"), pair("#60A5FA", "#2563EB")},
    };
}

bool NRThemeManager::darkMode() const
{
    QMutexLocker lock(&m_mutex);
    return m_darkMode;
}

void NRThemeManager::setDarkMode(bool dark)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_darkMode == dark)
            return;
        m_darkMode = dark;
        m_settings->setValue(kDarkModeKey, dark);
        // Written now: a crash later must not lose the choice.
        m_settings->sync();
    }
    // Outside the lock, so that a slot may read the manager again.
    Q_EMIT themeChanged();
}

// Goes through setDarkMode, so the flip is stored and announced like any other change.
void NRThemeManager::toggleTheme()
{
    setDarkMode(!darkMode());
}

// An unknown name gives transparent black, which draws as nothing.
QColor NRThemeManager::color(const QString &tokenName) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_tokens.constFind(tokenName);
    if (it == m_tokens.constEnd())
        return QColor(0, 0, 0, 0);
    return m_darkMode ? it->first : it->second;
}

// Always the dark member, whatever the mode.
QColor NRThemeManager::darkColor(const QString &tokenName) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_tokens.constFind(tokenName);
    return it == m_tokens.constEnd() ? QColor(0, 0, 0, 0) : it->first;
}

// Unlike color, an unknown name gives an invalid QColor, so a caller can test isValid() to tell a
// missing token from a real one.
QColor NRThemeManager::token(const QString &name) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_tokens.constFind(name);
    if (it == m_tokens.constEnd())
        return QColor();
    return m_darkMode ? it->first : it->second;
}

} // namespace Norvik::Ui

/*
 * A process-wide manager for the interface language. It reads the stored choice from its own
 * QSettings store, falling back to "ko" when the value is missing or unsupported. It installs the
 * matching translation catalogues into the application. On a successful switch it stores the
 * language in force, signals languageChanged and retranslates every live registered QML engine.
 */
#include "Norvik/Ui/NRI18nManager.h"

#include <QCoreApplication>
#include <QHash>
#include <QQmlEngine>
#include <QSettings>

namespace Norvik::Ui {

namespace {
const QString kLanguageKey = QStringLiteral("ui/language");
} // namespace

NRI18nManager *NRI18nManager::instance()
{
    // Created on the first call and kept until the program exits.
    static NRI18nManager manager;
    return &manager;
}

NRI18nManager::NRI18nManager()
    : QObject(nullptr)
    // Its own names, not the application's: the store is the user's language
    // choice, apart from the configuration.
    , m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Norvik"),
                                             QStringLiteral("Tessel")))
{
    QString code = m_settings->value(kLanguageKey, QStringLiteral("ko")).toString();
    if (!m_supported.contains(code))
        code = QStringLiteral("ko");
    loadTranslation(code);
}

NRI18nManager::~NRI18nManager() = default;

void NRI18nManager::registerEngine(QQmlEngine *engine)
{
    if (!engine)
        return;
    // Registering the same engine twice is ignored. Engines that have been destroyed stay in the
    // list until switchLanguage prunes them.
    for (const QPointer<QQmlEngine> &known : std::as_const(m_engines)) {
        if (known == engine)
            return;
    }
    m_engines.append(engine);
}

bool NRI18nManager::switchLanguage(const QString &code)
{
    // Returns false and stores nothing when the code is the current language or unsupported.
    if (code == m_language || !m_supported.contains(code))
        return false;
    loadTranslation(code);
    // What is in force now: after a failed load that is "en".
    m_settings->setValue(kLanguageKey, m_language);
    Q_EMIT languageChanged();
    // Engines destroyed since registration are dropped before retranslating.
    m_engines.removeIf([](const QPointer<QQmlEngine> &engine) { return engine.isNull(); });
    for (const QPointer<QQmlEngine> &engine : std::as_const(m_engines)) {
        if (engine)
            engine->retranslate();
    }
    return true;
}

QString NRI18nManager::languageLabel(const QString &code) const
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("ko"), QStringLiteral("한국어")},
        {QStringLiteral("en"), QStringLiteral("English")},
    };
    // An unknown code is returned unchanged as its own label.
    return labels.value(code, code);
}

QString NRI18nManager::languageShortLabel(const QString &code) const
{
    // For example, "ko" gives "KO".
    return code.toUpper();
}

bool NRI18nManager::loadTranslation(const QString &code)
{
    // Both catalogues are removed first so that none from the previous language stays installed,
    // even when loading fails.
    QCoreApplication::removeTranslator(&m_mainTranslator);
    QCoreApplication::removeTranslator(&m_mobileTranslator);
    // English needs no catalogue: the source texts are shown as they are.
    if (code == QLatin1String("en")) {
        m_language = code;
        return true;
    }
    bool loaded = false;
    // The mobile catalogue goes in last so that its texts win.
    if (m_mainTranslator.load(QStringLiteral(":/i18n/norvik_%1.qm").arg(code))) {
        QCoreApplication::installTranslator(&m_mainTranslator);
        loaded = true;
    }
    if (m_mobileTranslator.load(QStringLiteral(":/i18n/norvik_mobile_%1.qm").arg(code))) {
        QCoreApplication::installTranslator(&m_mobileTranslator);
        loaded = true;
    }
    // One loaded catalogue is enough. If neither loads, English is in force and the call returns
    // false.
    m_language = loaded ? code : QStringLiteral("en");
    return loaded;
}

} // namespace Norvik::Ui

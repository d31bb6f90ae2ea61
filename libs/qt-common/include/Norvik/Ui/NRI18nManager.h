#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTranslator>

#include <memory>

class QQmlEngine;
class QSettings;

namespace Norvik::Ui {

// Chooses the language of the program's texts, Korean ("ko", the default) or
// English ("en", the source texts), and switches it at run time: the Korean
// catalogue is installed or removed, the choice is stored under "ui/language"
// and every registered QML engine is retranslated.
class NRI18nManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString language READ language NOTIFY languageChanged)
    Q_PROPERTY(QStringList supportedLanguages READ supportedLanguages CONSTANT)

public:
    // Created on the first call; needs the application object.
    static NRI18nManager *instance();
    ~NRI18nManager() override;

    QString language() const { return m_language; }
    QStringList supportedLanguages() const { return m_supported; }

    // Ignores a null engine and one registered already. An engine destroyed
    // later is skipped by the next switch.
    Q_INVOKABLE void registerEngine(QQmlEngine *engine);
    // False when the code is the current language or not supported.
    Q_INVOKABLE bool switchLanguage(const QString &code);
    Q_INVOKABLE QString languageLabel(const QString &code) const;
    Q_INVOKABLE QString languageShortLabel(const QString &code) const;

Q_SIGNALS:
    void languageChanged();

private:
    NRI18nManager();
    bool loadTranslation(const QString &code);

    QString m_language;
    QTranslator m_mainTranslator;
    QTranslator m_mobileTranslator;
    const QStringList m_supported{QStringLiteral("ko"), QStringLiteral("en")};
    QList<QPointer<QQmlEngine>> m_engines;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace Norvik::Ui

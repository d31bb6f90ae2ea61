#pragma once

#include <QColor>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>

#include <memory>

class QSettings;

namespace Norvik::Ui {

// The one source of colours and font families for every screen: dark and
// light mode, a fixed table of named colour tokens, and the mode remembered in
// "theme.ini". Every colour property shares the one change signal, so a mode
// switch re-evaluates every colour binding at once.
class NRThemeManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool darkMode READ darkMode WRITE setDarkMode NOTIFY themeChanged)
    Q_PROPERTY(QColor norvikRed READ norvikRed NOTIFY themeChanged)
    Q_PROPERTY(QColor norvikRedLight READ norvikRedLight NOTIFY themeChanged)
    Q_PROPERTY(QColor navHighlightBg READ navHighlightBg NOTIFY themeChanged)
    Q_PROPERTY(QColor pageBg READ pageBg NOTIFY themeChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY themeChanged)
    Q_PROPERTY(QColor surfaceElevated READ surfaceElevated NOTIFY themeChanged)
    Q_PROPERTY(QColor surfaceHover READ surfaceHover NOTIFY themeChanged)
    Q_PROPERTY(QColor border READ border NOTIFY themeChanged)
    Q_PROPERTY(QColor borderActive READ borderActive NOTIFY themeChanged)
    Q_PROPERTY(QColor borderInactive READ borderInactive NOTIFY themeChanged)
    Q_PROPERTY(QColor textPrimary READ textPrimary NOTIFY themeChanged)
    Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY themeChanged)
    Q_PROPERTY(QColor textMuted READ textMuted NOTIFY themeChanged)
    Q_PROPERTY(QColor safetyRun READ safetyRun NOTIFY themeChanged)
    Q_PROPERTY(QColor safetyWarning READ safetyWarning NOTIFY themeChanged)
    Q_PROPERTY(QColor safetyStop READ safetyStop NOTIFY themeChanged)
    Q_PROPERTY(QColor safetyInfo READ safetyInfo NOTIFY themeChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(QString monoFontFamily READ monoFontFamily CONSTANT)
    Q_PROPERTY(QString iconFontFamily READ iconFontFamily CONSTANT)

public:
    // Created on the first call, which must come after the application object
    // exists and its organisation and application names are set: the theme
    // file's folder is derived from them.
    static NRThemeManager *instance();
    ~NRThemeManager() override;

    // AppConfigLocation + "/Norvik/Tessel/theme.ini".
    static QString themeFilePath();

    bool darkMode() const;
    void setDarkMode(bool dark);
    Q_INVOKABLE void toggleTheme();
    // The named token's colour in the current mode; names are case-sensitive,
    // an unknown name gives a fully transparent colour.
    Q_INVOKABLE QColor color(const QString &tokenName) const;
    // The named token's dark-mode colour whatever the mode: for what is drawn
    // on a surface that stays dark in both modes.
    Q_INVOKABLE QColor darkColor(const QString &tokenName) const;

    QColor norvikRed() const { return token(QStringLiteral("norvikRed")); }
    QColor norvikRedLight() const { return token(QStringLiteral("norvikRedLight")); }
    QColor navHighlightBg() const { return token(QStringLiteral("navHighlightBg")); }
    QColor pageBg() const { return token(QStringLiteral("pageBg")); }
    QColor surface() const { return token(QStringLiteral("surface")); }
    QColor surfaceElevated() const { return token(QStringLiteral("surfaceElevated")); }
    QColor surfaceHover() const { return token(QStringLiteral("surfaceHover")); }
    QColor border() const { return token(QStringLiteral("border")); }
    QColor borderActive() const { return token(QStringLiteral("borderActive")); }
    QColor borderInactive() const { return token(QStringLiteral("borderInactive")); }
    QColor textPrimary() const { return token(QStringLiteral("textPrimary")); }
    QColor textSecondary() const { return token(QStringLiteral("textSecondary")); }
    QColor textMuted() const { return token(QStringLiteral("textMuted")); }
    QColor safetyRun() const { return token(QStringLiteral("safetyRun")); }
    QColor safetyWarning() const { return token(QStringLiteral("safetyWarning")); }
    QColor safetyStop() const { return token(QStringLiteral("safetyStop")); }
    QColor safetyInfo() const { return token(QStringLiteral("safetyInfo")); }

    QString fontFamily() const { return QStringLiteral("Noto Sans KR"); }
    QString monoFontFamily() const { return QStringLiteral("JetBrains Mono"); }
    QString iconFontFamily() const { return QStringLiteral("lucide"); }

Q_SIGNALS:
    void themeChanged();

private:
    NRThemeManager();
    // Invalid for a name the table lacks, which no property asks for.
    QColor token(const QString &name) const;
    void fillTable();

    mutable QMutex m_mutex;
    bool m_darkMode = true;
    std::unique_ptr<QSettings> m_settings;
    // Name -> (dark colour, light colour).
    QMap<QString, QPair<QColor, QColor>> m_tokens;
};

} // namespace Norvik::Ui

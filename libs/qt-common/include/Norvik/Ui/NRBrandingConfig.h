#pragma once

#include <QColor>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>

class QSettings;

namespace Norvik::Ui {

// White-label branding of the user interface: name, logo and favicon
// locations, three brand colours and the support contacts, with JSON import
// and export. Every change is written through to "branding.ini" beside the
// theme file and read back by the next object.
class NRBrandingConfig : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString appName READ appName WRITE setAppName NOTIFY brandingChanged)
    Q_PROPERTY(QString logoPath READ logoPath WRITE setLogoPath NOTIFY brandingChanged)
    Q_PROPERTY(QString faviconPath READ faviconPath WRITE setFaviconPath NOTIFY brandingChanged)
    Q_PROPERTY(QColor primaryColor READ primaryColor WRITE setPrimaryColor NOTIFY brandingChanged)
    Q_PROPERTY(QColor accentColor READ accentColor WRITE setAccentColor NOTIFY brandingChanged)
    Q_PROPERTY(QColor headerBgColor READ headerBgColor WRITE setHeaderBgColor NOTIFY brandingChanged)
    Q_PROPERTY(QString supportEmail READ supportEmail WRITE setSupportEmail NOTIFY brandingChanged)
    Q_PROPERTY(QString supportUrl READ supportUrl WRITE setSupportUrl NOTIFY brandingChanged)
    Q_PROPERTY(bool isDefault READ isDefault NOTIFY brandingChanged)

public:
    // Opens the store at brandingFilePath() and reads back what it holds.
    explicit NRBrandingConfig(QObject *parent = nullptr);
    ~NRBrandingConfig() override;

    // AppConfigLocation + "/Norvik/Tessel/branding.ini", beside the theme file.
    static QString brandingFilePath();

    QString appName() const;
    QString logoPath() const;
    QString faviconPath() const;
    QColor primaryColor() const;
    QColor accentColor() const;
    QColor headerBgColor() const;
    QString supportEmail() const;
    QString supportUrl() const;
    bool isDefault() const;

    void setAppName(const QString &value);
    void setLogoPath(const QString &value);
    void setFaviconPath(const QString &value);
    void setPrimaryColor(const QColor &value);
    void setAccentColor(const QColor &value);
    void setHeaderBgColor(const QColor &value);
    void setSupportEmail(const QString &value);
    void setSupportUrl(const QString &value);

    // Applies the keys present in `json`; true (and one brandingChanged) when
    // anything changed. An empty "appName" and unparsable colours are ignored.
    Q_INVOKABLE bool loadFromJson(const QJsonObject &json);
    Q_INVOKABLE QJsonObject saveToJson() const;
    Q_INVOKABLE void resetToDefaults();

Q_SIGNALS:
    void brandingChanged();

private:
    struct Values
    {
        QString appName;
        QString logoPath;
        QString faviconPath;
        QColor primaryColor;
        QColor accentColor;
        QColor headerBgColor;
        QString supportEmail;
        QString supportUrl;
        bool isDefault = true;
    };

    static Values defaults();
    template<typename T>
    void set(T Values::*member, const T &value);
    void readBack();
    // With the mutex held.
    void persist();

    mutable QMutex m_mutex;
    Values m_values;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace Norvik::Ui

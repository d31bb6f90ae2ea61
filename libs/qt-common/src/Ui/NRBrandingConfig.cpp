#include "Norvik/Ui/NRBrandingConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>

namespace Norvik::Ui {

namespace {

const QString kGroup = QStringLiteral("branding");

// "#" and six lower-case hexadecimal digits; empty for no colour.
QString colourText(const QColor &colour)
{
    return colour.isValid() ? colour.name(QColor::HexRgb).toLower() : QString();
}

} // namespace

NRBrandingConfig::NRBrandingConfig(QObject *parent)
    : QObject(parent)
    , m_values(defaults())
{
    const QString path = brandingFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    readBack();
}

NRBrandingConfig::~NRBrandingConfig() = default;

QString NRBrandingConfig::brandingFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
           + QStringLiteral("/Norvik/Tessel/branding.ini");
}

NRBrandingConfig::Values NRBrandingConfig::defaults()
{
    Values values;
    values.appName = QStringLiteral("Norvik Tessel");
    values.primaryColor = QColor(0xD8, 0x24, 0x2F);
    values.accentColor = QColor(0xE8, 0x33, 0x3E);
    values.isDefault = true;
    return values;
}

void NRBrandingConfig::readBack()
{
    QMutexLocker lock(&m_mutex);
    m_settings->beginGroup(kGroup);
    const auto text = [this](const QString &key, QString &target) {
        if (m_settings->contains(key))
            target = m_settings->value(key).toString();
    };
    const auto colour = [this](const QString &key, QColor &target, bool mayBeNone) {
        if (!m_settings->contains(key))
            return;
        const QColor stored(m_settings->value(key).toString());
        if (stored.isValid() || mayBeNone)
            target = stored;
    };
    text(QStringLiteral("appName"), m_values.appName);
    if (m_values.appName.isEmpty())
        m_values.appName = defaults().appName;
    text(QStringLiteral("logoPath"), m_values.logoPath);
    text(QStringLiteral("faviconPath"), m_values.faviconPath);
    colour(QStringLiteral("primaryColor"), m_values.primaryColor, false);
    colour(QStringLiteral("accentColor"), m_values.accentColor, false);
    colour(QStringLiteral("headerBgColor"), m_values.headerBgColor, true);
    text(QStringLiteral("supportEmail"), m_values.supportEmail);
    text(QStringLiteral("supportUrl"), m_values.supportUrl);
    m_values.isDefault = m_settings->value(QStringLiteral("isDefault"), true).toBool();
    m_settings->endGroup();
}

void NRBrandingConfig::persist()
{
    m_settings->beginGroup(kGroup);
    m_settings->setValue(QStringLiteral("appName"), m_values.appName);
    m_settings->setValue(QStringLiteral("logoPath"), m_values.logoPath);
    m_settings->setValue(QStringLiteral("faviconPath"), m_values.faviconPath);
    m_settings->setValue(QStringLiteral("primaryColor"), colourText(m_values.primaryColor));
    m_settings->setValue(QStringLiteral("accentColor"), colourText(m_values.accentColor));
    m_settings->setValue(QStringLiteral("headerBgColor"), colourText(m_values.headerBgColor));
    m_settings->setValue(QStringLiteral("supportEmail"), m_values.supportEmail);
    m_settings->setValue(QStringLiteral("supportUrl"), m_values.supportUrl);
    m_settings->setValue(QStringLiteral("isDefault"), m_values.isDefault);
    m_settings->endGroup();
    m_settings->sync();
}

#define NR_BRANDING_GETTER(type, name)                                                                                 \
    type NRBrandingConfig::name() const                                                                                \
    {                                                                                                                  \
        QMutexLocker lock(&m_mutex);                                                                                   \
        return m_values.name;                                                                                          \
    }

NR_BRANDING_GETTER(QString, appName)
NR_BRANDING_GETTER(QString, logoPath)
NR_BRANDING_GETTER(QString, faviconPath)
NR_BRANDING_GETTER(QColor, primaryColor)
NR_BRANDING_GETTER(QColor, accentColor)
NR_BRANDING_GETTER(QColor, headerBgColor)
NR_BRANDING_GETTER(QString, supportEmail)
NR_BRANDING_GETTER(QString, supportUrl)
NR_BRANDING_GETTER(bool, isDefault)

#undef NR_BRANDING_GETTER

template<typename T>
void NRBrandingConfig::set(T Values::*member, const T &value)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_values.*member == value)
            return;
        m_values.*member = value;
        m_values.isDefault = false;
        persist();
    }
    Q_EMIT brandingChanged();
}

void NRBrandingConfig::setAppName(const QString &value) { set(&Values::appName, value); }
void NRBrandingConfig::setLogoPath(const QString &value) { set(&Values::logoPath, value); }
void NRBrandingConfig::setFaviconPath(const QString &value) { set(&Values::faviconPath, value); }
void NRBrandingConfig::setPrimaryColor(const QColor &value) { set(&Values::primaryColor, value); }
void NRBrandingConfig::setAccentColor(const QColor &value) { set(&Values::accentColor, value); }
void NRBrandingConfig::setHeaderBgColor(const QColor &value) { set(&Values::headerBgColor, value); }
void NRBrandingConfig::setSupportEmail(const QString &value) { set(&Values::supportEmail, value); }
void NRBrandingConfig::setSupportUrl(const QString &value) { set(&Values::supportUrl, value); }

bool NRBrandingConfig::loadFromJson(const QJsonObject &json)
{
    bool changed = false;
    {
        QMutexLocker lock(&m_mutex);
        const auto text = [&](const char *key, QString &target, bool mayBeEmpty) {
            const QString name = QLatin1String(key);
            if (!json.contains(name))
                return;
            const QString value = json.value(name).toString();
            if ((mayBeEmpty || !value.isEmpty()) && value != target) {
                target = value;
                changed = true;
            }
        };
        const auto colour = [&](const char *key, QColor &target) {
            const QString value = json.value(QLatin1String(key)).toString();
            if (value.isEmpty())
                return;
            const QColor parsed(value);
            if (parsed.isValid() && parsed != target) {
                target = parsed;
                changed = true;
            }
        };
        text("appName", m_values.appName, false);
        text("logoUrl", m_values.logoPath, true);
        text("faviconUrl", m_values.faviconPath, true);
        colour("primaryColor", m_values.primaryColor);
        colour("accentColor", m_values.accentColor);
        colour("headerBgColor", m_values.headerBgColor);
        text("supportEmail", m_values.supportEmail, true);
        text("supportUrl", m_values.supportUrl, true);
        if (!changed)
            return false;
        m_values.isDefault = false;
        persist();
    }
    Q_EMIT brandingChanged();
    return true;
}

QJsonObject NRBrandingConfig::saveToJson() const
{
    QMutexLocker lock(&m_mutex);
    QJsonObject json{
        {QStringLiteral("appName"), m_values.appName},
        {QStringLiteral("logoUrl"), m_values.logoPath},
        {QStringLiteral("faviconUrl"), m_values.faviconPath},
        {QStringLiteral("primaryColor"), colourText(m_values.primaryColor)},
        {QStringLiteral("accentColor"), colourText(m_values.accentColor)},
        {QStringLiteral("supportEmail"), m_values.supportEmail},
        {QStringLiteral("supportUrl"), m_values.supportUrl},
    };
    if (m_values.headerBgColor.isValid())
        json.insert(QStringLiteral("headerBgColor"), colourText(m_values.headerBgColor));
    return json;
}

void NRBrandingConfig::resetToDefaults()
{
    {
        QMutexLocker lock(&m_mutex);
        m_values = defaults();
        persist();
    }
    Q_EMIT brandingChanged();
}

} // namespace Norvik::Ui

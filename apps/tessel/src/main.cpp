#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QReadLocker>
#include <QStandardPaths>

using namespace Norvik::Core;

namespace {

// Threshold and log file, set before anything else logs for real.
void configureLogging()
{
    QString level;
    {
        NRConfig *config = NRConfig::instance();
        QReadLocker locker(&config->lock());
        const QVariant v = config->value(QStringLiteral("log.level"));
        level = v.isValid() ? v.toString() : QStringLiteral("INFO");
    }
    NRLogger::instance()->setMinLevel(NRLogger::levelFromText(level));

    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/logs");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/tessel.log");
    if (!NRLogger::instance()->setLogFile(path))
        NR_LOG_WARN(QStringLiteral("Failed to open log file, using stdout only"), {QStringLiteral("path"), path});
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
    QCoreApplication::setApplicationName(QStringLiteral("Norvik Tessel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NR_VERSION));

    NRConfig::instance()->reload();
    configureLogging();

    NR_LOG_INFO(QStringLiteral("Norvik Tessel started"),
                {QStringLiteral("version"), QCoreApplication::applicationVersion()},
                {QStringLiteral("serverUrl"), NRConfig::instance()->serverUrl()});
    return 0;
}

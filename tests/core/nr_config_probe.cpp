// Prints what the process-wide configuration returns for each key given after
// "--keys", one "key=value" line each, so tests can check lookups that depend
// on the real command line and environment of a process.
#include "Norvik/Core/NRConfig.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = QCoreApplication::arguments();
    const qsizetype start = args.indexOf(QStringLiteral("--keys"));
    if (start < 0)
        return 2;
    auto *config = Norvik::Core::NRConfig::instance();
    for (qsizetype i = start + 1; i < args.size(); ++i) {
        const QVariant v = [&] {
            QReadLocker locker(&config->lock());
            return config->value(args[i]);
        }();
        out << args[i] << '=' << (v.isValid() ? v.toString() : QStringLiteral("<absent>")) << '\n';
    }
    return 0;
}

#pragma once

#include <QString>
#include <QVersionNumber>

#include <optional>

namespace Norvik::Agent {

// Where the program is installed: <root>/versions/<version>/<program>, with
// <root>/current a link to the running version's folder. Each version folder
// holds the program and its shared library; <root>/versions/<version>.tar is
// the release archive it came from (the base of the next delta patch).
struct NRInstallLayout
{
    QString root;
    QString programName;
    QVersionNumber running;

    QString versionsDir() const { return root + QStringLiteral("/versions"); }
    QString currentLink() const { return root + QStringLiteral("/current"); }
    QString folderOf(const QVersionNumber &v) const { return versionsDir() + QLatin1Char('/') + v.toString(); }
    QString archiveOf(const QVersionNumber &v) const { return folderOf(v) + QStringLiteral(".tar"); }

    // The layout around `programPath` (as the process was started from), or
    // nothing with a reason: the program must sit in versions/<running>/ and
    // <root>/current must lead there (unless `requireCurrent` is false: a
    // rollback may find it switched already).
    static std::optional<NRInstallLayout> find(const QString &programPath, const QVersionNumber &running,
                                               QString &reason, bool requireCurrent = true);
};

} // namespace Norvik::Agent

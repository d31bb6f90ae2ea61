/*
 * Recovers the install layout from the running program's own path. It resolves the path, checks
 * that it lies in versions/<running version>/, and takes the root two levels up. When asked, it
 * also requires the current link to resolve to that same version folder. Each refusal returns
 * nothing and sets a reason text.
 */
#include "Agent/NRInstallLayout.h"

#include <QDir>
#include <QFileInfo>

namespace Norvik::Agent {

std::optional<NRInstallLayout> NRInstallLayout::find(const QString &programPath, const QVersionNumber &running,
                                                     QString &reason, bool requireCurrent)
{
    if (running.isNull()) {
        reason = QStringLiteral("the running version is not known");
        return std::nullopt;
    }
    // Resolving links means a start through <root>/current/<program> still finds the real
    // versions/<v> folder. A missing file resolves to an empty path and fails the exists check
    // below.
    const QFileInfo program(QFileInfo(programPath).canonicalFilePath());
    const QDir versionFolder = program.absoluteDir();
    QDir versions = versionFolder;
    // E.g. /opt/x/versions/1.4.2/prog running 1.4.2 passes, while a folder named "1.4" fails
    // against 1.4.2. cdUp fails at the filesystem root.
    if (!program.exists() || versionFolder.dirName() != running.toString() || !versions.cdUp()
        || versions.dirName() != QLatin1String("versions")) {
        reason = QStringLiteral("the program is not in versions/%1/").arg(running.toString());
        return std::nullopt;
    }
    QDir root = versions;
    // The root is the parent of versions.
    root.cdUp();
    NRInstallLayout layout;
    layout.root = root.absolutePath();
    layout.programName = program.fileName();
    layout.running = running;
    const QFileInfo current(layout.currentLink());
    if (requireCurrent && !current.isSymLink()) {
        reason = QStringLiteral("%1 is not a link").arg(layout.currentLink());
        return std::nullopt;
    }
    // The link's resolved target must be the running version's folder, not just any existing
    // folder.
    if (requireCurrent && QFileInfo(current.canonicalFilePath()) != QFileInfo(versionFolder.absolutePath())) {
        reason = QStringLiteral("%1 does not lead to the running version").arg(layout.currentLink());
        return std::nullopt;
    }
    return layout;
}

} // namespace Norvik::Agent

#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QString>

namespace Norvik::Agent {

// Installed programs from the package database (/var/lib/dpkg/status): every
// stanza whose Status is "install ok installed".
class NRInstalledPackages
{
public:
    // Each package: {"name", "version", "publisher" (the maintainer), "installDate"
    // (yyyyMMdd of its file list in infoDir, else empty), "installPath" (empty)}.
    static QJsonArray parse(const QByteArray &status, const QString &infoDir);
    static QJsonArray readSystem();
};

} // namespace Norvik::Agent

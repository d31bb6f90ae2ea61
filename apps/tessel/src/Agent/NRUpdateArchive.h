#pragma once

#include <QString>

namespace Norvik::Agent {

// Unpacks a release archive (a tar of one version folder: the program, its
// shared library and their links) into an empty folder. Only what a version
// folder holds is taken: regular files, folders and links to a sibling name;
// absolute names, "..", device files, hard links and anything that would
// write through a link are refused, and so is the whole archive with them.
// Every file is written with 0755 (executable in the archive) or 0644 and
// flushed to disk.
class NRUpdateArchive
{
public:
    static bool extract(const QString &archivePath, const QString &targetFolder, QString &error);
};

} // namespace Norvik::Agent

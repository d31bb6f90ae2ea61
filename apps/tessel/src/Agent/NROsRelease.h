#pragma once

#include <QByteArray>
#include <QString>

namespace Norvik::Agent {

// The distribution's build from os-release: BUILD_ID, else VERSION_ID.
class NROsRelease
{
public:
    static QString build(const QByteArray &osRelease);
    static QString systemBuild();
};

} // namespace Norvik::Agent

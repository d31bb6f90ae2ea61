#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace Norvik::Tessel {

// Starts a program that outlives this one: in a session of its own, not a
// child of this process (so nothing waits for it), standard output and errors
// where ours go. `standardInput` is what the program reads on its standard
// input before end of file (empty: /dev/null); at most 65536 bytes, written
// through a pipe so that a secret never reaches the argument list, the
// environment or a file. True once the program itself runs; false when it
// cannot be found or started.
class NRDetachedStart
{
public:
    static constexpr qsizetype kMaxStandardInput = 65536;

    static bool start(const QString &program, const QStringList &arguments, const QByteArray &standardInput = {});
};

} // namespace Norvik::Tessel

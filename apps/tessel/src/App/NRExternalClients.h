#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace Norvik::Tessel {

// How the console starts the desktop's remote-access clients: the RDP client
// "xfreerdp" with a generated settings file, "ssh" and "telnet" in the
// terminal emulator. Pure builders of file contents and argument lists, and
// the private folder the settings files go to.
class NRExternalClients
{
public:
    static constexpr int kDefaultRdpPort = 3389;

    // The settings file: one line per setting, each ended by CR LF, UTF-8
    // without a byte-order mark. A user name holding control characters is
    // left out (it would add settings of its own).
    static QByteArray rdpSettingsFile(const QString &host, int port, const QJsonObject &rdpSettings);
    // Text that can stand in a settings line: no control characters.
    static bool isSafeRdpValue(const QString &value);
    // "norvik_<id>.rdp", the id being the first 8 characters of the device id
    // with anything but letters, digits, "-" and "_" dropped.
    static QString rdpFileName(const QString &deviceId);
    // A folder only this user can enter: $XDG_RUNTIME_DIR, else one made and
    // checked under the temporary location. Empty when there is none.
    static QString privateFolder();
    // Writes the file with mode 0600, never through a link; false on any failure.
    static bool writePrivateFile(const QString &path, const QByteArray &bytes);

    static QString terminalProgram() { return QStringLiteral("x-terminal-emulator"); }
    // The terminal emulator's arguments that run `command` in a window titled `title`.
    static QStringList terminalArguments(const QString &title, const QStringList &command);
    // ssh [-l user] -p port -- host
    static QStringList sshCommand(const QString &host, int port, const QString &username);
    // `program` with `arguments` (as positional parameters, never in the
    // script), then the user's shell, so the window stays after the client ends.
    static QStringList keepOpenCommand(const QString &program, const QStringList &arguments);
};

} // namespace Norvik::Tessel

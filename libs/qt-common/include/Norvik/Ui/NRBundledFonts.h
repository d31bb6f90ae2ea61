#pragma once

#include <QString>
#include <QStringList>

namespace Norvik::Ui {

// Makes the design's font families draw with their packaged faces and makes
// `family` the application's default font family. Debian ships the design of
// "Noto Sans KR" as "Noto Sans CJK KR", so the former is substituted by the
// latter. Each family that does not resolve to its packaged face is logged
// ("Bundled font could not be registered") and returned; none stops start-up.
// Needs the GUI application object.
QStringList registerBundledFonts(const QString &family);

} // namespace Norvik::Ui

#pragma once

#include <QString>

#include <functional>

class QObject;

namespace Norvik::Tessel {

// Runs `reader` on a detached worker thread and hands its text to `callback`
// on the application's thread, unless `context` is gone by then. Reading the
// clipboard may wait on its owner; the GUI thread never does.
void readClipboardTextAsync(QObject *context, std::function<QString()> reader, std::function<void(const QString &)> callback);

} // namespace Norvik::Tessel

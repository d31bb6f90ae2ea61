/*
 * Runs the reader off the GUI thread and hands its text back through `context`. A missing reader
 * yields an empty string, and a missing callback is skipped.
 */
#include "App/NRReadClipboardTextAsync.h"

#include "App/NRDetachedWork.h"

namespace Norvik::Tessel {

void readClipboardTextAsync(QObject *context, std::function<QString()> reader, std::function<void(const QString &)> callback)
{
    runDetachedThenPost(
        context, [reader = std::move(reader)] { return reader ? reader() : QString(); },
        [callback = std::move(callback)](const QString &text) {
            if (callback)
                callback(text);
        });
}

} // namespace Norvik::Tessel

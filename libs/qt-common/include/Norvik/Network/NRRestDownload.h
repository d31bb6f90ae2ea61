#pragma once

#include <QString>

namespace Norvik::Network {

// The outcome of NRRestClient::download: the HTTP status (0 when none arrived),
// the bytes written into the sink, and an error text set when the transfer
// broke off, the sink refused bytes or the body grew past the allowed size.
// A status outside 200..299 writes nothing into the sink and leaves `error` empty.
struct NRRestDownload
{
    qint32 status = 0;
    qint64 bytes = 0;
    QString error;

    bool succeeded() const { return status >= 200 && status <= 299 && error.isEmpty(); }
};

} // namespace Norvik::Network

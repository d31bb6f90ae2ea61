// HTTP request heads as the reference server reads them: any bytes parse or
// are refused without a crash, and what parses is well-formed.
#include "NRHttpRequest.h"

#include <cstdint>
#include <cstdlib>

using Norvik::Server::NRHttpRequest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray head(reinterpret_cast<const char *>(data), qsizetype(size));
    NRHttpRequest request;
    if (!request.parseHead(head))
        return 0;
    if (request.methodName().isEmpty() || !request.url().path().startsWith(QLatin1Char('/')))
        std::abort();
    for (const auto &h : request.headers()) {
        if (h.first.isEmpty() || h.first != h.first.toLower() || request.value(h.first).isNull())
            std::abort();
    }
    (void)request.keepAlive();
    (void)request.query();
    return 0;
}

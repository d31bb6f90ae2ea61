// STUN message parsing and the integrity check of whatever parses.
#include "Norvik/Network/NRStunClient.h"

#include <cstdint>
#include <cstdlib>

using namespace Norvik::Network;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto message = NRStunClient::parseMessage(bytes);
    if (!message)
        return 0;
    if (message->transactionId.size() != 12 || bytes.size() < NRStunClient::kHeaderSize)
        std::abort();
    if (message->hasMessageIntegrity) {
        if (message->integrityOffset < NRStunClient::kHeaderSize || message->integrityOffset + 24 > bytes.size())
            std::abort();
        (void)NRStunClient::verifyMessageIntegrity(bytes, *message, QByteArrayLiteral("VOkJxbRl1RmTxUk/WvJxBt"));
    }
    return 0;
}

// Management messages from the server: any text parses into a command without
// fault, its reply serialises in the form the command came in, and a file
// name that passes the name check is one path component.
#include "Agent/NRCommandCodec.h"
#include "SideChannels/NRSafeFileStore.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

using namespace Norvik::Agent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QJsonObject message = QJsonDocument::fromJson(bytes).object();
    const NRManagementCommand command = NRCommandCodec::parseCommand(message);
    const bool requestForm = !command.resultType.isEmpty();
    NRCommandResult result{command.id, NRCommandCodec::olderResultType(command.type), QStringLiteral("error"),
                           command.params, QStringLiteral("failed"), command.resultType};
    const QJsonObject reply = NRCommandCodec::resultToJson(result);
    if (reply.value(QLatin1String(requestForm ? "requestId" : "id")).toString() != command.id)
        std::abort();
    if (const auto refusal = NRCommandCodec::unsupportedRequestResult(command, message)) {
        if (refusal->id.isEmpty() || refusal->resultType.isEmpty())
            std::abort();
    }

    const QString name = QString::fromUtf8(bytes);
    if (NRSafeFileStore::isSafeName(name)) {
        if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name == QLatin1String("..")
            || name.contains(QChar(0)) || name.toUtf8().size() > 255)
            std::abort();
        (void)NRSafeFileStore::numberedName(name, 3);
    }
    return 0;
}

#pragma once

#include <QByteArray>
#include <QJsonArray>

namespace Norvik::Agent {

// Physical drives from "lsblk -J -b -d -o NAME,TYPE,MODEL,SERIAL,SIZE,TRAN,RM".
class NRDriveList
{
public:
    // Each disk: {"model", "serialNumber", "sizeGB", "interface", "mediaType"};
    // other block devices (loop, rom, ...) are left out.
    static QJsonArray parse(const QByteArray &lsblkJson);
    static QJsonArray readSystem();
};

} // namespace Norvik::Agent

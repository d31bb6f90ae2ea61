#pragma once

#include "Console/NRDeviceListModel.h"

#include <QCborMap>
#include <QCborValue>
#include <QJsonObject>
#include <QJsonValueConstRef>
#include <QList>
#include <QString>

namespace Norvik::Hub {

// Reads the records of one reply into rows. The members of a record are
// matched by comparing each key, where the record stores it, with the names
// of the table: no key becomes a QString. The records of one reply mostly
// have the same members, so the reader keeps which entry each member of the
// last record went to: a key equal to the one at its place there takes the
// same entry after a single comparison.
class NRDeviceRowReader
{
public:
    using Row = NRDeviceListModel::DeviceRow;

    struct Field;

    NRDeviceRowReader();

    // `keys` is the CBOR view of `item` (QCborMap::fromJsonObject shares its data).
    void read(Row &row, const QJsonObject &item, const QCborMap &keys);

private:
    struct FieldTable;

    // The text of the member at `place`. Equal to the member at the same place
    // in the last record (a status, an operating system, an agent version), it
    // shares that record's string instead of making another.
    QString textAt(qsizetype place, const QCborValue &member, QJsonValueConstRef value);
    // The table entry of the member at `place` named `name`, or -1; `next` is
    // where the search of the table starts (it wraps around), moved past the
    // entry found.
    qsizetype entryOf(const QCborValue &name, qsizetype place, qsizetype &next);

    static const FieldTable &fieldTable();

    const FieldTable &m_table;
    QList<QCborValue> m_lastKeys;
    QList<qsizetype> m_lastEntries;
    QList<QCborValue> m_lastTextMembers;
    QList<QString> m_lastTexts;
};

} // namespace Norvik::Hub

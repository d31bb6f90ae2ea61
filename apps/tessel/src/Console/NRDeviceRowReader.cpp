/*
 * Fills device rows from the JSON records of a list reply. It walks each record's members
 * alongside the record's CBOR view and sends each recognised key, through one shared table sorted
 * by name, to a row member of the right kind. The table is built once, on first use, and every
 * reader shares it. Each reader keeps the key, table entry and text of the last record it read at
 * each member position, so records with the same layout skip the table search and reuse strings.
 * Members not in the table are skipped, and a member a record lacks leaves the row's value as it
 * was.
 */
#include "Console/NRDeviceRowReader.h"

#include "Console/NRConsoleJson.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Norvik::Hub {

namespace J = NRConsoleJson;

// Where each member of a device record goes in its row.
struct NRDeviceRowReader::Field
{
    // Kind picks which of the three member pointers below is set; SharedFrom uses none of them and
    // writes two row members itself.
    enum class Kind { Text, Number, Flag, SharedFrom } kind;
    QString Row::*text = nullptr;
    double Row::*number = nullptr;
    bool Row::*flag = nullptr;
};

namespace {

// Pairs a name with its field only while the table is being sorted; afterwards names and fields
// are stored apart.
struct NamedField
{
    const char *name;
    NRDeviceRowReader::Field field;
};

} // namespace

// The members a row reads, each name held as a CBOR string: a record's key is
// compared with it where it is stored, so no key becomes a QString.
struct NRDeviceRowReader::FieldTable
{
    // names and fields are parallel lists: entry i of each describes the same member.
    QList<QCborValue> names;
    QList<Field> fields;
};

const NRDeviceRowReader::FieldTable &NRDeviceRowReader::fieldTable()
{
    using Row = NRDeviceListModel::DeviceRow;
    using K = Field::Kind;
    // Built on the first call and kept for the rest of the run; C++ makes this first
    // initialisation thread-safe.
    static const FieldTable table = [] {
        std::vector<NamedField> named{
            {"id", {K::Text, &Row::id}},
            {"connectionId", {K::Text, &Row::connectionId}},
            {"hostname", {K::Text, &Row::hostname}},
            {"displayName", {K::Text, &Row::displayName}},
            {"osName", {K::Text, &Row::osName}},
            {"ipAddress", {K::Text, &Row::ipAddress}},
            {"status", {K::Text, &Row::status}},
            {"lastSeenAt", {K::Text, &Row::lastSeenAt}},
            {"cpuUsage", {K::Number, nullptr, &Row::cpuUsage}},
            {"memoryUsedMb", {K::Number, nullptr, &Row::memoryUsage}},
            {"agentVersion", {K::Text, &Row::agentVersion}},
            {"groupId", {K::Text, &Row::groupId}},
            {"groupName", {K::Text, &Row::groupName}},
            {"osVersion", {K::Text, &Row::osVersion}},
            {"rdpEnabled", {K::Flag, nullptr, nullptr, &Row::rdpEnabled}},
            {"vncEnabled", {K::Flag, nullptr, nullptr, &Row::vncEnabled}},
            {"sshEnabled", {K::Flag, nullptr, nullptr, &Row::sshEnabled}},
            {"telnetEnabled", {K::Flag, nullptr, nullptr, &Row::telnetEnabled}},
            {"preferredMethod", {K::Text, &Row::preferredMethod}},
            {"gatewayRoute", {K::Text, &Row::gatewayRoute}},
            {"registrationType", {K::Text, &Row::registrationType}},
            {"description", {K::Text, &Row::description}},
            {"firstTrafficAt", {K::Text, &Row::firstTrafficAt}},
            {"sharedFrom", {K::SharedFrom}},
            {"awaitingAcceptance", {K::Flag, nullptr, nullptr, &Row::awaitingAcceptance}},
        };
        // A JSON object keeps its keys in this (byte) order, so the members
        // of a record meet the table in step (see read).
        std::sort(named.begin(), named.end(),
                  [](const NamedField &a, const NamedField &b) { return std::strcmp(a.name, b.name) < 0; });
        // After the sort, the order here is the byte order of the names, which entryOf relies on
        // when it searches onward from the last entry found.
        FieldTable t;
        for (const NamedField &n : named) {
            t.names.append(QCborValue(QLatin1String(n.name)));
            t.fields.append(n.field);
        }
        return t;
    }();
    return table;
}

// Binds to the shared table; only the per-position caches belong to this reader.
NRDeviceRowReader::NRDeviceRowReader()
    : m_table(fieldTable())
{
}

void NRDeviceRowReader::read(Row &row, const QJsonObject &item, const QCborMap &keys)
{
    // place counts every member of this record, unknown ones included, so cache positions line up
    // between records; next is where the table search resumes.
    qsizetype place = 0;
    qsizetype next = 0;
    // Both walk the same members in the same order.
    auto key = keys.constBegin();
    // Stops at the end of whichever walk ends first.
    for (auto it = item.constBegin(); it != item.constEnd() && key != keys.constEnd(); ++it, ++key, ++place) {
        // Example: a first record holds agentVersion, cpuUsage, an unknown key and hostname.
        // agentVersion is found at entry 0 and next becomes 1. cpuUsage is found at 3 after
        // checking 1 and 2, and next becomes 4. The unknown key gives -1 after all 25 entries, and
        // next stays 4. hostname is found at 10. A second record with the same keys then costs one
        // comparison per member.
        const qsizetype entry = entryOf(key.key(), place, next);
        if (entry < 0)
            continue;
        const Field &field = m_table.fields.at(entry);
        // Read in place: a QJsonValue copy of each member costs more than the read.
        const QJsonValueConstRef value = *it;
        switch (field.kind) {
        case Field::Kind::Text:
            row.*(field.text) = textAt(place, key.value(), value);
            break;
        case Field::Kind::Number:
            // Any value that is not a number reads as 0.
            row.*(field.number) = value.toDouble(0.0);
            break;
        case Field::Kind::Flag:
            // Only a JSON true sets the flag; a string "true" or a missing value reads as false.
            row.*(field.flag) = value.isBool() && value.toBool();
            break;
        case Field::Kind::SharedFrom:
            // Any value other than an object leaves shared and sharedFromName as they were.
            if (value.isObject()) {
                row.shared = true;
                row.sharedFromName = J::text(value.toObject(), "tenantName");
            }
            break;
        }
    }
}

QString NRDeviceRowReader::textAt(qsizetype place, const QCborValue &member, QJsonValueConstRef value)
{
    // The member's CBOR value is compared, so equal text at the same place returns the last
    // record's implicitly shared QString instead of converting again.
    if (place < m_lastTexts.size() && m_lastTextMembers.at(place) == member)
        return m_lastTexts.at(place);
    QString text = value.toString();
    // Grows both caches together, so they always have equal length.
    if (place >= m_lastTexts.size()) {
        m_lastTexts.resize(place + 1);
        m_lastTextMembers.resize(place + 1);
    }
    m_lastTexts[place] = text;
    m_lastTextMembers[place] = member;
    return text;
}

qsizetype NRDeviceRowReader::entryOf(const QCborValue &name, qsizetype place, qsizetype &next)
{
    // The same key at the same place as in the last record reuses that entry, and when the entry
    // was found it moves next past it, just as a search would.
    if (place < m_lastKeys.size() && m_lastKeys.at(place) == name) {
        const qsizetype entry = m_lastEntries.at(place);
        if (entry >= 0)
            next = entry + 1;
        return entry;
    }
    qsizetype entry = -1;
    const qsizetype count = m_table.names.size();
    // Starts at next and wraps to 0, testing each of the count entries at most once.
    for (qsizetype pass = 0, i = next; pass < count; ++pass, ++i) {
        if (i >= count)
            i = 0;
        if (m_table.names.at(i) == name) {
            entry = i;
            next = i + 1;
            break;
        }
    }
    // Overwrites the cache for this place or appends to it; within a record places run from 0
    // upward and each one reaches here, so an append always lands at index place.
    if (place < m_lastKeys.size()) {
        m_lastKeys[place] = name;
        m_lastEntries[place] = entry;
    } else {
        m_lastKeys.append(name);
        m_lastEntries.append(entry);
    }
    return entry;
}

} // namespace Norvik::Hub

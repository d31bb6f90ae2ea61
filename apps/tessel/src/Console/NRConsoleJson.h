#pragma once

#include "Norvik/Network/NRRestResponse.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QString>

#include <utility>

#include <cmath>

namespace Norvik::Hub {

// How the console's models read the server's JSON: a missing member or one of
// another type reads as the empty value, never as a failure.
namespace NRConsoleJson {

inline bool succeeded(const Norvik::Network::NRRestResponse &response)
{
    return response.status >= 200 && response.status <= 299 && response.error.isEmpty();
}

// A REST reply handler that runs only while `receiver` lives. The REST client
// fulfils its futures on its own (the GUI) thread, where the models live, so
// the handler runs synchronously there; a reply that outlives its model (at
// exit, or a test's end) is dropped instead of reaching a dead context.
template <typename Receiver, typename Handler>
auto guarded(Receiver *receiver, Handler handler)
{
    return [guard = QPointer<Receiver>(receiver), handler = std::move(handler)](
               const Norvik::Network::NRRestResponse &response) mutable {
        if (guard)
            handler(response);
    };
}

// The lead sentence of a failed row operation, translated in "NRActionFailure".
inline QString actionLead(const char *text)
{
    return QCoreApplication::translate("NRActionFailure", text);
}

inline QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

inline int whole(const QJsonObject &object, const char *key, int fallback = 0)
{
    return object.value(QLatin1String(key)).toInt(fallback);
}

inline double number(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toDouble(0.0);
}

inline bool flag(const QJsonObject &object, const char *key, bool fallback = false)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isBool() ? value.toBool() : fallback;
}

// The organisation that shared an item: set only when the member is an object.
struct SharedFrom
{
    bool shared = false;
    QString tenantName;
};

inline SharedFrom sharedFrom(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isObject())
        return {};
    return {true, text(value.toObject(), "tenantName")};
}

// The paging block of a list reply.
struct Page
{
    QJsonArray items;
    int total = 0;
    int limit = 0;
};

// Reads "data" {items, total, limit}; `topLevelWithoutData` reads the body
// itself when it has no "data" member.
inline Page page(const QJsonObject &body, int defaultLimit, bool topLevelWithoutData = false)
{
    const QJsonObject data = (topLevelWithoutData && !body.contains(QLatin1String("data")))
                                 ? body
                                 : body.value(QLatin1String("data")).toObject();
    return {data.value(QLatin1String("items")).toArray(), whole(data, "total", 0), whole(data, "limit", defaultLimit)};
}

// Pages for `total` items: 1 below a limit of 1, else the rounded-up quotient
// (0 for an empty collection unless `atLeastOne`).
inline int pageCount(int total, int limit, bool atLeastOne)
{
    if (limit < 1)
        return 1;
    int pages = int(std::ceil(double(total) / double(limit)));
    if (atLeastOne && pages < 1)
        pages = 1;
    return pages;
}

} // namespace NRConsoleJson

} // namespace Norvik::Hub

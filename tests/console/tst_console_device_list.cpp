// The device list against the reference server: paging, filters, the
// in-place refresh, the selection (shared rows included), deletes, the
// counted status and every failure the list shows.
#include "Console/NRDeviceListModel.h"

#include "NRConsoleTestKit.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QSignalSpy>

using Norvik::Hub::NRDeviceListModel;
using Roles = NRDeviceListModel::Roles;

namespace {

// Upper bound, in milliseconds, for every wait on the model or the server. QTest::qWaitFor returns
// false once it runs out, so a request that never ends fails the test instead of blocking it.
constexpr int kWaitMs = 20000;

// Starts from `more` and then sets hostname and status, so a hostname or status key in `more` is
// overwritten by the arguments.
QJsonObject device(const QString &hostname, const QString &status, const QJsonObject &more = {})
{
    QJsonObject d = more;
    d.insert(QStringLiteral("hostname"), hostname);
    d.insert(QStringLiteral("status"), status);
    return d;
}

// Takes reply bodies as the fetch would hand them over, items as JSON text.
class ReplyFedList : public NRDeviceListModel
{
public:
    // The model gets no client, and its refresh timer is stopped. As a result, only apply()
    // changes the rows.
    ReplyFedList()
        : NRDeviceListModel(nullptr)
    {
        refreshTimer()->stop();
    }
    // `items` must be JSON array text. Malformed text leaves `body` not an object, so QVERIFY
    // records the failure and returns from apply() before anything is applied; the caller carries
    // on.
    void apply(const QByteArray &items)
    {
        // Wraps the items in a reply envelope. For example, `[{"id":"a"}]` becomes
        // `{"data":{"items":[{"id":"a"}],"total":3,"limit":20}}`. The total is 3 whatever the item
        // count, so tests built on this class compare rows and roles, never totals.
        const QJsonDocument body = QJsonDocument::fromJson(R"({"data":{"items":)" + items + R"(,"total":3,"limit":20}})");
        QVERIFY(body.isObject());
        applyReply(body.object(), QString());
    }
};

} // namespace

// Every slot shares one server. QTest runs the slots in declaration order, and later slots seed
// more devices (zz-, sel-, del-). That is why the tests that come after them narrow the list with
// a search prefix, or check totals with >= rather than ==.
class TestConsoleDeviceList : public QObject
{
    Q_OBJECT

private:
    NRTestServer m_server;
    // Admin token taken once in initTestCase. It is used to seed devices, to build clients and to
    // create other users.
    QString m_admin;
    QStringList m_ids; // the 25 seeded devices, in hostname order

    // The returned pointer owns only the model, which keeps the raw client pointer. Callers
    // declare the client first, so the model is destroyed before it.
    std::unique_ptr<NRDeviceListModel> makeModel(Norvik::Network::NRRestClient *rest)
    {
        auto model = std::make_unique<NRDeviceListModel>(rest);
        // The tester is parented to the model, so it is deleted with it. In Fatal mode, any
        // inconsistency in the model's signals or indexes aborts the test on the spot.
        new QAbstractItemModelTester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal, model.get());
        model->refreshTimer()->stop(); // the test drives every refresh
        // A 1 ms debounce makes setSearch start its fetch almost at once; searchIsDebounced
        // overrides this.
        model->searchTimer()->setInterval(1);
        return model;
    }
    // Returns true at once if no load is running. Callers therefore call it only after starting a
    // request, or after the debounce timer has fired.
    static bool settle(NRDeviceListModel &model)
    {
        return QTest::qWaitFor([&] { return !model.loading(); }, kWaitMs);
    }
    // Collects HostnameRole row by row, in the model's row order.
    QStringList hostnames(const NRDeviceListModel &model) const
    {
        QStringList names;
        for (int i = 0; i < model.rowCount(); ++i)
            names << model.data(model.index(i), int(Roles::HostnameRole)).toString();
        return names;
    }

private Q_SLOTS:
    // Seeds host-00 to host-24. Every fifth device (i = 0, 5, 10, 15, 20) is OFFLINE, which gives
    // the 5 that filters expects. Device i gets address 10.0.0.i and CPU 10.5 + i. Only i == 3 has
    // RDP enabled, so row 3 later reads CPU 13.5 and RDP true.
    void initTestCase()
    {
        // On failure, the server's captured output is shown as the test message.
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        QJsonArray devices;
        for (int i = 0; i < 25; ++i) {
            const QString status = i % 5 == 0 ? QStringLiteral("OFFLINE") : QStringLiteral("ONLINE");
            // The number is zero-padded to two digits, so hostname order equals numeric order:
            // host-03 sorts before host-10, where an unpadded host-3 would sort after it.
            devices.append(device(QStringLiteral("host-%1").arg(i, 2, 10, QLatin1Char('0')), status,
                                  {{QStringLiteral("ipAddress"), QStringLiteral("10.0.0.%1").arg(i)},
                                   {QStringLiteral("cpuUsage"), 10.5 + i},
                                   {QStringLiteral("memoryUsedMb"), 512},
                                   {QStringLiteral("rdpEnabled"), i == 3}}));
        }
        // These ids are indexed by seed position. pagesInHostnameOrder matches m_ids[3] against
        // row 3 of the first page.
        m_ids = nrSeed(m_server, m_admin, "devices", devices);
        QCOMPARE(m_ids.size(), 25);
    }

    // Each member of a record lands in its own field; a member of another type
    // reads as the field's empty value, unknown members change nothing.
    void recordsToRows_data()
    {
        using Row = NRDeviceListModel::DeviceRow;
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<Row>("expected");

        // One row with every member set, built in step with the JSON object that should produce
        // it.
        Row full;
        QJsonObject all;
        // Writes "v-<key>" both into the JSON object and into the row field reached through the
        // member pointer. For example, text("id", &Row::id) sets all["id"] and full.id both to
        // "v-id".
        const auto text = [&](const char *key, QString Row::*field) {
            const QString value = QStringLiteral("v-") + QLatin1String(key);
            all.insert(QLatin1String(key), value);
            full.*field = value;
        };
        text("id", &Row::id);
        text("connectionId", &Row::connectionId);
        text("hostname", &Row::hostname);
        text("displayName", &Row::displayName);
        text("osName", &Row::osName);
        text("ipAddress", &Row::ipAddress);
        text("status", &Row::status);
        text("lastSeenAt", &Row::lastSeenAt);
        text("agentVersion", &Row::agentVersion);
        text("groupId", &Row::groupId);
        text("groupName", &Row::groupName);
        text("osVersion", &Row::osVersion);
        text("preferredMethod", &Row::preferredMethod);
        text("gatewayRoute", &Row::gatewayRoute);
        text("registrationType", &Row::registrationType);
        text("description", &Row::description);
        text("firstTrafficAt", &Row::firstTrafficAt);
        // The JSON key memoryUsedMb fills the field memoryUsage. The rows below depend on that
        // difference in names.
        all.insert(QStringLiteral("cpuUsage"), 12.5);
        all.insert(QStringLiteral("memoryUsedMb"), 2048);
        for (const char *key : {"rdpEnabled", "vncEnabled", "sshEnabled", "telnetEnabled", "awaitingAcceptance"})
            all.insert(QLatin1String(key), true);
        // A sharedFrom object sets two things: shared becomes true, and sharedFromName is taken
        // from its tenantName string.
        all.insert(QStringLiteral("sharedFrom"), QJsonObject{{QStringLiteral("tenantName"), QStringLiteral("Acme")}});
        full.cpuUsage = 12.5;
        full.memoryUsage = 2048;
        full.rdpEnabled = full.vncEnabled = full.sshEnabled = full.telnetEnabled = full.awaitingAcceptance = true;
        full.shared = true;
        full.sharedFromName = QStringLiteral("Acme");
        QTest::newRow("every member") << all << full;

        // Expected result whenever sharedFrom is an object but gives no usable string name.
        Row sharedNameless;
        sharedNameless.shared = true;
        // An empty record must produce a default row, with no member taking a non-empty default.
        QTest::newRow("empty") << QJsonObject{} << Row{};
        // Every member here has the wrong JSON type. Text fields get a number or null, flags get a
        // string or the number 1, cpuUsage gets a string, and sharedFrom gets a string. Each case
        // must read as the default, and a non-object sharedFrom leaves shared false.
        QTest::newRow("other types") << QJsonObject{{QStringLiteral("hostname"), 42},
                                                    {QStringLiteral("groupId"), QJsonValue()},
                                                    {QStringLiteral("rdpEnabled"), QStringLiteral("true")},
                                                    {QStringLiteral("sshEnabled"), 1},
                                                    {QStringLiteral("cpuUsage"), QStringLiteral("12")},
                                                    {QStringLiteral("sharedFrom"), QStringLiteral("Acme")}}
                                     << Row{};
        QTest::newRow("shared without a name") << QJsonObject{{QStringLiteral("sharedFrom"), QJsonObject{}}}
                                               << sharedNameless;
        // memoryUsage is the field's name, not its key. Hostname differs from the key only in
        // case. shared is a field but never a key. None of them may set anything, so keys are
        // matched exactly against the JSON names.
        QTest::newRow("unknown members") << QJsonObject{{QStringLiteral("memoryUsage"), 7},
                                                        {QStringLiteral("Hostname"), QStringLiteral("x")},
                                                        {QStringLiteral("shared"), true}}
                                         << Row{};
        // Null behaves like an absent member for text, numbers, flags and sharedFrom.
        QTest::newRow("null members") << QJsonObject{{QStringLiteral("hostname"), QJsonValue()},
                                                     {QStringLiteral("cpuUsage"), QJsonValue()},
                                                     {QStringLiteral("memoryUsedMb"), QJsonValue()},
                                                     {QStringLiteral("rdpEnabled"), QJsonValue()},
                                                     {QStringLiteral("sharedFrom"), QJsonValue()}}
                                      << Row{};
        Row onlyId;
        onlyId.id = QStringLiteral("real");
        // Only the exact key "id" counts. An empty key, a prefix, a plural, another case, a
        // truncation or a non-ASCII key all leave the row alone.
        QTest::newRow("names close to a member's") << QJsonObject{{QString(), QStringLiteral("x")},
                                                                  {QStringLiteral("i"), QStringLiteral("x")},
                                                                  {QStringLiteral("id"), QStringLiteral("real")},
                                                                  {QStringLiteral("ids"), QStringLiteral("x")},
                                                                  {QStringLiteral("hostnames"), QStringLiteral("x")},
                                                                  {QStringLiteral("osname"), QStringLiteral("x")},
                                                                  {QStringLiteral("statu"), QStringLiteral("x")},
                                                                  {QStringLiteral("호스트"), QStringLiteral("x")}}
                                                   << onlyId;
        // Non-ASCII text must come through unchanged in every text field.
        Row wide;
        wide.hostname = QStringLiteral("서버-01");
        wide.displayName = QStringLiteral("Bürokopie");
        wide.status = QStringLiteral("ONLINE");
        QTest::newRow("text beyond ASCII") << QJsonObject{{QStringLiteral("hostname"), wide.hostname},
                                                          {QStringLiteral("displayName"), wide.displayName},
                                                          {QStringLiteral("status"), wide.status}}
                                           << wide;
        // Both numeric fields accept a whole number (7) and a fraction (1.5).
        Row numbers;
        numbers.cpuUsage = 7;
        numbers.memoryUsage = 1.5;
        QTest::newRow("whole and fractional numbers") << QJsonObject{{QStringLiteral("cpuUsage"), 7},
                                                                     {QStringLiteral("memoryUsedMb"), 1.5}}
                                                      << numbers;
        // A tenantName that is not a string still marks the row as shared, but leaves the name
        // empty.
        QTest::newRow("shared name of another type")
            << QJsonObject{{QStringLiteral("sharedFrom"), QJsonObject{{QStringLiteral("tenantName"), 5}}}} << sharedNameless;
    }

    // As built, and as the parser of a reply stores the same record.
    void recordsToRows()
    {
        QFETCH(QJsonObject, record);
        QFETCH(NRDeviceListModel::DeviceRow, expected);
        // QVERIFY with operator== is used here, so a mismatch reports only that the rows differ,
        // not which field.
        QVERIFY(NRDeviceListModel::DeviceRow::fromJson(record) == expected);
        // Serialises the record to JSON text and parses it back. The first check proves the round
        // trip keeps the object equal; the second proves the parsed object gives the same row as
        // the one built in code.
        const QJsonObject parsed = QJsonDocument::fromJson(QJsonDocument(record).toJson()).object();
        QCOMPARE(parsed, record);
        QVERIFY(NRDeviceListModel::DeviceRow::fromJson(parsed) == expected);
    }

    // The records of one reply make the rows each makes alone, whatever
    // members they share, lack or hold at another place.
    void recordsOfOneReplyReadAlone()
    {
        // Values recur across records under other keys. For example, "ONLINE" appears as status,
        // agentVersion, tenantName, a flag and cpuUsage, and "1.4" appears as hostname. The bare 5
        // at index 7 is a record that is not an object.
        const QList<QByteArray> records{
            R"({"id":"a","osName":"Debian","status":"ONLINE","agentVersion":"1.4"})",
            R"({"id":"b","osName":"Debian","status":"OFFLINE","agentVersion":"1.4"})",
            R"({"id":"c","hostname":"1.4","osName":"Debian","status":"ONLINE"})",
            R"({"agentVersion":"ONLINE","id":"d","osName":null,"status":"ONLINE"})",
            R"({"id":"e","osName":5,"status":"ONLINE","agentVersion":"1.4"})",
            R"({"id":"f","osName":"서버","status":"ONLINE"})",
            R"({"id":"g","osName":"서버","status":"ONLINE","extra":"서버"})",
            "5",
            R"({"id":"h","sharedFrom":{"tenantName":"ONLINE"},"status":"ONLINE","rdpEnabled":true})",
            R"({"id":"i","sharedFrom":{"tenantName":"ONLINE"},"status":"ONLINE","rdpEnabled":"ONLINE"})",
            R"({"id":"j","cpuUsage":"ONLINE","status":"ONLINE","memoryUsedMb":7})",
        };
        ReplyFedList model;
        // One reply holding all eleven records. rowCount equal to the list size shows that even
        // the non-object record gets a row.
        model.apply('[' + records.join(',') + ']');
        QCOMPARE(model.rowCount(), records.size());
        // Every role the model exposes, so no column escapes the comparison.
        const QList<int> roles = model.roleNames().keys();
        for (int row = 0; row < records.size(); ++row) {
            // A model fed only this record is the reference: a row read inside a larger reply must
            // match it in every role.
            ReplyFedList alone;
            alone.apply('[' + records.at(row) + ']');
            for (int role : roles)
                QCOMPARE(model.data(model.index(row), role), alone.data(alone.index(0), role));
        }
        // Fixed points, independent of the comparison. Row d keeps agentVersion "ONLINE" despite
        // the status of the same value. Row e's numeric osName reads empty. Row g's extra member
        // does not disturb osName. Row i's string flag does not disturb the shared name.
        QCOMPARE(model.data(model.index(3), int(Roles::AgentVersionRole)).toString(), QStringLiteral("ONLINE"));
        QCOMPARE(model.data(model.index(4), int(Roles::OsNameRole)).toString(), QString());
        QCOMPARE(model.data(model.index(6), int(Roles::OsNameRole)).toString(), QStringLiteral("서버"));
        QCOMPARE(model.data(model.index(9), int(Roles::SharedFromNameRole)).toString(), QStringLiteral("ONLINE"));
    }

    // A refresh reads only the records that changed since the rows on show
    // were made, and ends with the rows a fresh list makes of the same reply:
    // a changed record whose row reads the same repaints nothing; other
    // devices, or the same ones in other places, reset the list.
    void refreshOfRecords_data()
    {
        // before and after are JSON array texts. resets is the expected number of modelReset
        // signals. changedRows lists, in order, the rows of the single-row dataChanged signals.
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<int>("resets");
        QTest::addColumn<QList<int>>("changedRows");
        const QByteArray a = R"({"id":"a","hostname":"h-a","memoryUsedMb":2048,"rdpEnabled":true})";
        const QByteArray b = R"({"id":"b","hostname":"서버-b","status":"ONLINE"})";
        const auto list = [](const QList<QByteArray> &items) { return '[' + items.join(',') + ']'; };
        QTest::newRow("same records") << list({a, b}) << list({a, b}) << 0 << QList<int>{};
        // Only the parsed values count: the order of members has no effect.
        QTest::newRow("members in another order")
            << list({a, b}) << list({R"({"rdpEnabled":true,"memoryUsedMb":2048,"hostname":"h-a","id":"a"})", b}) << 0
            << QList<int>{};
        // Only row 1's hostname differs, so exactly one dataChanged for row 1 and no reset.
        QTest::newRow("one member") << list({a, b}) << list({a, R"({"id":"b","hostname":"서버-b2","status":"ONLINE"})"})
                                    << 0 << QList<int>{1};
        // The record changed, but rdpPort is not read into the row, so the row is equal and
        // nothing repaints.
        QTest::newRow("an unknown member only")
            << list({a, b}) << list({R"({"id":"a","hostname":"h-a","memoryUsedMb":2048,"rdpEnabled":true,"rdpPort":3389})", b})
            << 0 << QList<int>{};
        // 2048 and 2048.0 are the same JSON number, so the row is equal.
        QTest::newRow("the same number written otherwise")
            << list({a, b}) << list({R"({"id":"a","hostname":"h-a","memoryUsedMb":2048.0,"rdpEnabled":true})", b}) << 0
            << QList<int>{};
        // A null hostname reads as empty text, which differs from "h-a", so row 0 repaints.
        QTest::newRow("text to null") << list({a, b}) << list({R"({"id":"a","hostname":null,"memoryUsedMb":2048,"rdpEnabled":true})", b})
                                      << 0 << QList<int>{0};
        // The string "true" reads as a false flag, which differs from the earlier true, so row 0
        // repaints.
        QTest::newRow("a flag of another type")
            << list({a, b}) << list({R"({"id":"a","hostname":"h-a","memoryUsedMb":2048,"rdpEnabled":"true"})", b}) << 0
            << QList<int>{0};
        // Two changed rows give two separate signals, in row order 0 then 1.
        QTest::newRow("both rows change") << list({a, b})
                                          << list({R"({"id":"a","hostname":"h-a","memoryUsedMb":1})",
                                                   R"({"id":"b","hostname":"서버-b","status":"OFFLINE"})"})
                                          << 0 << QList<int>{0, 1};
        // The same ids in a new order count as a different list, so the model resets instead of
        // repainting rows.
        QTest::newRow("places swapped") << list({a, b}) << list({b, a}) << 1 << QList<int>{};
        QTest::newRow("one device replaced") << list({a, b}) << list({a, R"({"id":"c","hostname":"h-c"})"}) << 1
                                             << QList<int>{};
        QTest::newRow("one more device") << list({a, b}) << list({a, b, R"({"id":"c"})"}) << 1 << QList<int>{};
        QTest::newRow("one device fewer") << list({a, b}) << list({a}) << 1 << QList<int>{};
        // Replacing record b with a non-object changes the device at index 1, so the model resets.
        QTest::newRow("a record that is no object") << list({a, b}) << list({a, "5"}) << 1 << QList<int>{};
        // Non-object records on both sides, equal in number and place, cause no reset.
        QTest::newRow("no record that is an object") << list({"5", "null"}) << list({"5", "null"}) << 0 << QList<int>{};
        QTest::newRow("from none") << list({}) << list({a}) << 1 << QList<int>{};
    }
    // The spies are attached after the first apply(), so the reset from filling the empty model is
    // not counted.
    void refreshOfRecords()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(int, resets);
        QFETCH(QList<int>, changedRows);
        ReplyFedList model;
        new QAbstractItemModelTester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal, &model);
        model.apply(before);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.apply(after);
        QCOMPARE(reset.count(), resets);
        QList<int> rows;
        for (const QList<QVariant> &signal : std::as_const(changed)) {
            // Each dataChanged must cover exactly one row, with its top-left and bottom-right on
            // the same index.
            QCOMPARE(signal.at(0).toModelIndex(), signal.at(1).toModelIndex());
            rows << signal.at(0).toModelIndex().row();
        }
        QCOMPARE(rows, changedRows);

        // The in-place result must match, role by role, a model that only ever saw `after`.
        ReplyFedList fresh;
        fresh.apply(after);
        QCOMPARE(model.rowCount(), fresh.rowCount());
        const QList<int> roles = fresh.roleNames().keys();
        for (int row = 0; row < fresh.rowCount(); ++row) {
            for (int role : roles)
                QCOMPARE(model.data(model.index(row), role), fresh.data(fresh.index(row), role));
        }
        // Nothing changed: nothing again.
        model.apply(after);
        // Reapplying the same reply adds no resets and no dataChanged signals, so the counts stay
        // where the first apply left them.
        QCOMPARE(reset.count(), resets);
        QCOMPARE(changed.count(), changedRows.size());
    }

    // The first page holds 20 of the 25 seeded devices, giving two pages.
    void pagesInHostnameOrder()
    {
        auto rest = nrConsoleClient(m_server, m_admin);
        auto model = makeModel(rest.get());
        model->fetch();
        QVERIFY(settle(*model));
        QCOMPARE(model->totalCount(), 25);
        QCOMPARE(model->totalPages(), 2);
        QCOMPARE(model->rowCount(), 20);
        QCOMPARE(model->data(model->index(0), int(Roles::HostnameRole)).toString(), QStringLiteral("host-00"));
        QCOMPARE(model->data(model->index(3), int(Roles::RdpEnabledRole)).toBool(), true);
        // Row 3 is host-03: CPU 10.5 + 3 = 13.5, memory 512, and the only device with RDP enabled.
        QCOMPARE(model->data(model->index(3), int(Roles::CpuUsageRole)).toDouble(), 13.5);
        QCOMPARE(model->data(model->index(3), int(Roles::MemoryUsageRole)).toDouble(), 512.0);
        QCOMPARE(model->data(model->index(3), int(Roles::IdRole)).toString(), m_ids[3]);
        QVERIFY(!model->data(model->index(3), int(Roles::AwaitingAcceptanceRole)).toBool());
        // An unknown role gives an invalid QVariant.
        QVERIFY(!model->data(model->index(0), 999).isValid());
        // Row 25 lies beyond the 20 rows, so index() gives an invalid index and data() an invalid
        // QVariant.
        QVERIFY(!model->data(model->index(25), int(Roles::HostnameRole)).isValid());

        QSignalSpy page(model.get(), &NRDeviceListModel::pageChanged);
        model->nextPage();
        QVERIFY(settle(*model));
        QCOMPARE(page.count(), 1);
        // The second page holds the remaining 25 - 20 = 5 devices, ending with host-24 at row 4.
        QCOMPARE(model->rowCount(), 5);
        QCOMPARE(model->data(model->index(4), int(Roles::HostnameRole)).toString(), QStringLiteral("host-24"));
        // On the last page, nextPage starts no request, emits no pageChanged and leaves loading
        // false.
        model->nextPage(); // last page: nothing
        QCOMPARE(page.count(), 1);
        QVERIFY(!model->loading());
    }

    // Totals from the 25 seeded devices. OFFLINE is i = 0, 5, 10, 15, 20, giving 5. "host-1"
    // matches host-10 to host-19, giving 10. Of those, host-10 and host-15 are OFFLINE, giving 2.
    // Only device 24 has address 10.0.0.24. No hostname contains _ or %, so 0 shows they are
    // matched as plain characters.
    void filters_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("total");
        QTest::newRow("status offline") << QString() << "OFFLINE" << 5;
        QTest::newRow("search hostname") << "host-1" << QString() << 10;
        QTest::newRow("search address") << "10.0.0.24" << QString() << 1;
        QTest::newRow("search and status") << "host-1" << "OFFLINE" << 2;
        QTest::newRow("search is literal") << "host_%" << QString() << 0;
        QTest::newRow("status nobody has") << QString() << "BUSY" << 0;
    }
    // This slot runs before any slot that seeds extra devices, so the totals see only the 25 from
    // initTestCase.
    void filters()
    {
        QFETCH(QString, search);
        QFETCH(QString, status);
        QFETCH(int, total);
        auto rest = nrConsoleClient(m_server, m_admin);
        auto model = makeModel(rest.get());
        // Only non-empty values are set, so each row exercises either one filter or both.
        if (!status.isEmpty())
            model->setStatusFilter(status);
        if (!search.isEmpty())
            model->setSearch(search);
        // setSearch only starts the debounce timer, and loading stays false until it fires. The
        // wait therefore also needs the timer idle, and a second settle follows in case the fetch
        // started just then.
        QVERIFY(QTest::qWaitFor([&] { return !model->loading() && !model->searchTimer()->isActive(); }, kWaitMs));
        QVERIFY(settle(*model));
        QCOMPARE(model->totalCount(), total);
        // The page count is the total divided by 20, rounded up: 5 gives 1, 10 gives 1, 0 gives 0.
        QCOMPARE(model->totalPages(), (total + 19) / 20);
        // countedStatus follows the status filter, and stays empty when only a search is set.
        QCOMPARE(model->countedStatus(), status);
        QCOMPARE(model->filtered(), true);
    }

    // Goes to page 2 and selects a row there, so the status change must visibly clear the
    // selection and return to page 1.
    void statusFilterSignals()
    {
        auto rest = nrConsoleClient(m_server, m_admin);
        auto model = makeModel(rest.get());
        model->fetch();
        QVERIFY(settle(*model));
        model->nextPage();
        QVERIFY(settle(*model));
        model->toggleSelected(model->data(model->index(0), int(Roles::IdRole)).toString());
        QCOMPARE(model->selectedCount(), 1);
        NRSignalLog log;
        log.watch(model.get(), &NRDeviceListModel::statusFilterChanged, QStringLiteral("status"));
        log.watch(model.get(), &NRDeviceListModel::filteredChanged, QStringLiteral("filtered"));
        log.watch(model.get(), &NRDeviceListModel::pageChanged, QStringLiteral("page"));
        log.watch(model.get(), &NRDeviceListModel::selectionChanged, QStringLiteral("selection"));
        log.watch(model.get(), &NRDeviceListModel::loadingChanged, QStringLiteral("loading"));
        model->setStatusFilter(QStringLiteral("ONLINE"));
        // The model's own clearing of the selection is the first listener of
        // statusFilterChanged, so its signal is seen first.
        QCOMPARE(log.take(), (QStringList{"selection", "status", "filtered", "page", "loading"}));
        // Setting the value already in place emits no signal and starts no fetch.
        model->setStatusFilter(QStringLiteral("ONLINE"));
        QCOMPARE(log.take(), QStringList());
        QCOMPARE(model->page(), 1);
        QVERIFY(settle(*model));
        QCOMPARE(model->countedStatus(), QStringLiteral("ONLINE"));
    }

    // An hour-long interval keeps the timer from firing by itself, so the test decides when the
    // search runs.
    void searchIsDebounced()
    {
        auto rest = nrConsoleClient(m_server, m_admin);
        auto model = makeModel(rest.get());
        model->searchTimer()->setInterval(60000); // fired by the test
        QSignalSpy search(model.get(), &NRDeviceListModel::searchChanged);
        QSignalSpy loading(model.get(), &NRDeviceListModel::loadingChanged);
        model->setSearch(QStringLiteral("h"));
        model->setSearch(QStringLiteral("ho"));
        model->setSearch(QStringLiteral("host-2"));
        // Each keystroke emits searchChanged, but none starts a load while the timer is pending.
        QCOMPARE(search.count(), 3);
        QCOMPARE(loading.count(), 0);
        QVERIFY(model->searchTimer()->isActive());
        // Restarting the timer with interval 0 fires it on the next event loop pass, running one
        // search with the last text.
        model->searchTimer()->setInterval(0);
        model->searchTimer()->start();
        // Two loading changes (on, then off) mean exactly one fetch for all three edits. "host-2"
        // matches host-20 to host-24, which gives the total of 5.
        QVERIFY(QTest::qWaitFor([&] { return loading.count() == 2; }, kWaitMs));
        QCOMPARE(model->page(), 1);
        QCOMPARE(model->totalCount(), 5);
        QCOMPARE(hostnames(*model).first(), QStringLiteral("host-20"));
    }

    // The periodic refresh: one changed row repaints alone, nothing resets.
    void inPlaceRefresh()
    {
        // The zz- devices are seeded after the model exists. The zz- search then keeps the other
        // seeded devices off the page.
        auto rest = nrConsoleClient(m_server, m_admin);
        auto model = makeModel(rest.get());
        const QStringList ids = nrSeed(m_server, m_admin, "devices",
                                       {device(QStringLiteral("zz-a"), QStringLiteral("ONLINE")),
                                        device(QStringLiteral("zz-b"), QStringLiteral("ONLINE"))});
        model->setSearch(QStringLiteral("zz-"));
        QVERIFY(QTest::qWaitFor([&] { return model->rowCount() == 2 && !model->loading(); }, kWaitMs));
        // Selects zz-a, so the later checks can see whether a refresh keeps or drops the
        // selection.
        model->toggleSelected(ids[0]);
        QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        QSignalSpy count(model.get(), &NRDeviceListModel::countChanged);
        QSignalSpy selection(model.get(), &NRDeviceListModel::selectionChanged);

        // The same page again: nothing at all.
        model->refreshTimer()->setInterval(1);
        // The timer is stopped as soon as a load starts, so only one periodic refresh runs before
        // the checks.
        model->refreshTimer()->start();
        QVERIFY(QTest::qWaitFor([&] { return model->loading(); }, kWaitMs));
        model->refreshTimer()->stop();
        QVERIFY(settle(*model));
        QCOMPARE(changed.count(), 0);

        // One device changes its alias.
        QCOMPARE(m_server.request("PATCH", QStringLiteral("/devices/") + ids[1], R"({"displayName":"renamed"})",
                                  NRTestServer::bearer(m_admin)).status, 200);
        // A manual refresh after the rename, on the same page.
        model->refresh();
        QVERIFY(settle(*model));
        QCOMPARE(reset.count(), 0);
        QCOMPARE(count.count(), 0);
        // Only row 1 (zz-b, renamed) repaints. An empty role list means all roles may have
        // changed. The row count and the selection stay untouched.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);
        QCOMPARE(changed.at(0).at(2).value<QList<int>>(), QList<int>());
        QCOMPARE(model->data(model->index(1), int(Roles::DisplayNameRole)).toString(), QStringLiteral("renamed"));
        QCOMPARE(selection.count(), 0);
        QCOMPARE(model->selectedIds(), QStringList{ids[0]});

        // A device leaves: a reset, and the selection keeps what is still on show.
        QCOMPARE(m_server.request("DELETE", QStringLiteral("/devices/") + ids[0], {}, NRTestServer::bearer(m_admin)).status, 204);
        // The list now has a different set of devices, so it resets. The selected zz-a is gone, so
        // the selection empties with one selectionChanged.
        model->refresh();
        QVERIFY(settle(*model));
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->selectedCount(), 0);
        QCOMPARE(selection.count(), 1);
    }

    // Builds a list of three own devices and two devices shared in from another organisation, all
    // under the sel- prefix.
    void selectionSkipsSharedRows()
    {
        // A second organisation shares two of its devices with this one.
        auto other = nrConsoleUser(m_server, m_admin, QStringLiteral("owner@other.test"), QStringLiteral("OrgAdmin"), true);
        const QStringList theirs = nrSeed(m_server, other.token, "devices",
                                          {device(QStringLiteral("sel-their-1"), QStringLiteral("ONLINE")),
                                           device(QStringLiteral("sel-their-2"), QStringLiteral("ONLINE"))});
        nrSeed(m_server, m_admin, "devices",
               {device(QStringLiteral("sel-own-1"), QStringLiteral("ONLINE")),
                device(QStringLiteral("sel-own-2"), QStringLiteral("ONLINE")),
                device(QStringLiteral("sel-own-3"), QStringLiteral("ONLINE"))});
        // For each of their devices: invite this organisation's admin, then accept the returned
        // code as the admin.
        for (const QString &id : theirs) {
            const auto invite = m_server.post(QStringLiteral("/device-shares/cross-org/invite"),
                                              {{QStringLiteral("deviceId"), id},
                                               {QStringLiteral("targetEmail"), m_server.adminEmail()}},
                                              NRTestServer::bearer(other.token));
            QCOMPARE(invite.status, 201);
            const QString code = invite.data().value(QStringLiteral("inviteCode")).toString();
            QCOMPARE(m_server.post(QStringLiteral("/device-shares/cross-org/accept/") + code, {},
                                   NRTestServer::bearer(m_admin)).status, 200);
        }
        auto rest = nrConsoleClient(m_server, m_admin);
        auto model = makeModel(rest.get());
        model->setSearch(QStringLiteral("sel-"));
        // In hostname order the rows are sel-own-1 to sel-own-3, then sel-their-1 and sel-their-2.
        // Row 3 is therefore a shared row and row 0 an own row.
        QVERIFY(QTest::qWaitFor([&] { return model->rowCount() == 5 && !model->loading(); }, kWaitMs));
        QCOMPARE(model->data(model->index(3), int(Roles::SharedRole)).toBool(), true);
        QCOMPARE(model->data(model->index(3), int(Roles::SharedFromNameRole)).toString().isEmpty(), false);
        QCOMPARE(model->data(model->index(0), int(Roles::SharedRole)).toBool(), false);

        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        QSignalSpy selection(model.get(), &NRDeviceListModel::selectionChanged);
        // Toggling a shared row's id changes nothing and emits no signal.
        model->toggleSelected(theirs[0]);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(selection.count(), 0);
        // selectAll takes only the three own rows and repaints them with a single dataChanged
        // limited to SelectedRole.
        model->selectAll();
        QCOMPARE(model->selectedCount(), 3);
        QVERIFY(model->allSelected());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(2).value<QList<int>>(), QList<int>{int(Roles::SelectedRole)});
        // Every selectable row is already selected, so no signal follows.
        model->selectAll(); // nothing left to add
        QCOMPARE(changed.count(), 1);
        QCOMPARE(model->data(model->index(0), int(Roles::SelectedRole)).toBool(), true);
        model->clearSelection();
        QCOMPARE(model->selectedCount(), 0);
        // Two selectionChanged signals: one from selectAll, one from clearSelection.
        QCOMPARE(selection.count(), 2);
    }

    void deleteDevice_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("reason");
        QTest::newRow("administrator") << "OrgAdmin" << true << QString();
        QTest::newRow("viewer") << "Viewer" << false << "You do not have permission to do this.";
    }
    // The device is seeded by the admin and deleted by a new user holding `role`. The role decides
    // the outcome.
    void deleteDevice()
    {
        QFETCH(QString, role);
        QFETCH(bool, ok);
        QFETCH(QString, reason);
        const QString id = nrSeed(m_server, m_admin, "devices", {device(QStringLiteral("del-") + role, QStringLiteral("ONLINE"))})[0];
        auto user = nrConsoleUser(m_server, m_admin, role.toLower() + QStringLiteral("@del.test"), role);
        auto model = makeModel(user.rest.get());
        NRSignalLog log;
        log.watch(model.get(), &NRDeviceListModel::deviceDeleted, QStringLiteral("deleted"));
        log.watch(model.get(), &NRDeviceListModel::deviceDeleteSuccess, QStringLiteral("success"));
        log.watch(model.get(), &NRDeviceListModel::loadingChanged, QStringLiteral("loading"));
        QSignalSpy failed(model.get(), &NRDeviceListModel::deviceDeleteFailed);
        model->deleteDevice(id);
        // Waits for the first sign of an outcome: any watched signal, or the failure signal.
        QVERIFY(QTest::qWaitFor([&] { return !log.names.isEmpty() || !failed.isEmpty(); }, kWaitMs));
        if (ok) {
            // On success the order is deleted, then success, then a loading change, and the server
            // no longer knows the id.
            QCOMPARE(log.take(), (QStringList{"deleted", "success", "loading"}));
            QCOMPARE(m_server.get(QStringLiteral("/devices/") + id, NRTestServer::bearer(m_admin)).status, 404);
        } else {
            // The failure text is a fixed prefix followed by the reason, and none of the success
            // signals fire.
            QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Could not delete the device. ") + reason);
            QVERIFY(log.names.isEmpty());
        }
        // Lets any load that is still running finish before the model and client are destroyed.
        QVERIFY(settle(*model));
    }

    // A known code or status maps to a fixed text. An unknown one shows the code if there is one,
    // else the HTTP status, as the 404 rows show.
    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("401") << 401 << "AUTH_TOKEN_INVALID" << "Your sign-in has expired. Please sign in again.";
        QTest::newRow("403") << 403 << "FORBIDDEN" << "You do not have permission to view this list.";
        QTest::newRow("404 with code") << 404 << "GONE_AWAY" << "An unknown error occurred (GONE_AWAY).";
        QTest::newRow("404 without code") << 404 << QString() << "An unknown error occurred (404).";
        QTest::newRow("408") << 408 << QString() << "The server took too long to answer. Please try again in a moment.";
        QTest::newRow("429") << 429 << QString() << "Too many requests. Please try again in a moment.";
        QTest::newRow("500") << 500 << "INTERNAL_ERROR" << "The server could not answer. Please try again in a moment.";
    }
    // A failed refresh keeps the rows and totals and shows a text that never
    // carries the server's message.
    void failures()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, text);
        auto rest = nrConsoleClient(m_server, m_admin);
        rest->setRefreshToken(QString());
        auto model = makeModel(rest.get());
        // A successful first fetch provides rows and totals that the failure must leave in place.
        model->fetch();
        QVERIFY(settle(*model));
        const int rows = model->rowCount();
        const int total = model->totalCount();
        QVERIFY(nrScriptAnswer(m_server, m_admin, QStringLiteral("/devices"), status, code));
        NRSignalLog log;
        log.watch(model.get(), &NRDeviceListModel::loadingChanged, QStringLiteral("loading"));
        log.watch(model.get(), &NRDeviceListModel::errorMessageChanged, QStringLiteral("error"));
        model->refresh();
        QVERIFY(settle(*model));
        // loading goes on and off before errorMessageChanged, so the message is set after the load
        // has ended.
        QCOMPARE(log.take(), (QStringList{"loading", "loading", "error"}));
        QCOMPARE(model->errorMessage(), text);
        QCOMPARE(model->rowCount(), rows);
        QCOMPARE(model->totalCount(), total);
        // The next refresh succeeds and clears the message, so the text reflects only the latest
        // outcome.
        model->refresh();
        QVERIFY(settle(*model));
        QCOMPARE(model->errorMessage(), QString());
    }

    void viewerReadsTheList()
    {
        auto viewer = nrConsoleUser(m_server, m_admin, QStringLiteral("viewer@list.test"), QStringLiteral("Viewer"));
        auto model = makeModel(viewer.rest.get());
        model->fetch();
        QVERIFY(settle(*model));
        QCOMPARE(model->errorMessage(), QString());
        // At least 25, because earlier slots have added devices to the shared server.
        QVERIFY(model->totalCount() >= 25);
    }

    // A fetch held by the server is abandoned by clear(). Its late reply must change nothing.
    void clearDuringHeldFetchDropsTheReply()
    {
        auto rest = nrConsoleClient(m_server, m_admin);
        auto endpoints = makeModel(rest.get());
        // A registration type filter is set first, to check later that clear() keeps it.
        endpoints->setRegistrationTypeFilter(QStringLiteral("endpoint"));
        QVERIFY(settle(*endpoints));
        QVERIFY(nrScriptAnswer(m_server, m_admin, QStringLiteral("/devices"), 0, {}, true));
        // This status change starts a fetch that the server holds without answering.
        endpoints->setStatusFilter(QStringLiteral("ONLINE"));
        QVERIFY(endpoints->loading());
        NRSignalLog log;
        log.watch(endpoints.get(), &NRDeviceListModel::statusFilterChanged, QStringLiteral("status"));
        log.watch(endpoints.get(), &NRDeviceListModel::loadingChanged, QStringLiteral("loading"));
        log.watch(endpoints.get(), &QAbstractItemModel::modelReset, QStringLiteral("reset"));
        endpoints->clear();
        // clear() resets the rows, drops the status filter and ends loading, in that order, while
        // the request is still open.
        QCOMPARE(log.take(), (QStringList{"reset", "status", "loading"}));
        // Releases the held request and waits until exactly one has been let go.
        QVERIFY(QTest::qWaitFor([&] { return nrReleaseHeld(m_server, m_admin) == 1; }, kWaitMs));
        // A later request on the same client comes back after the dropped one.
        auto probe = rest->get(QStringLiteral("/devices?page=1&limit=1"));
        QVERIFY(QTest::qWaitFor([&] { return probe.isFinished(); }, kWaitMs));
        // Delivers any signal still queued from the dropped reply before the log is checked.
        QCoreApplication::processEvents();
        QCOMPARE(log.take(), QStringList());
        QVERIFY(!endpoints->loading());
        // The registration type survives the reset.
        endpoints->fetch();
        QVERIFY(settle(*endpoints));
        QCOMPARE(endpoints->totalCount(), 0);
    }

    // Uses a server of its own, so stopping it leaves the shared server running for the other
    // slots.
    void serverStopped()
    {
        NRTestServer server;
        QVERIFY2(server.start(), qPrintable(server.output()));
        auto rest = nrConsoleClient(server, server.adminToken());
        auto model = makeModel(rest.get());
        server.stop();
        // The fetch starts after the server is down, so it can only fail with the network message.
        model->fetch();
        QVERIFY(settle(*model));
        QCOMPARE(model->errorMessage(), QStringLiteral("Cannot reach the server. Check your network connection."));
    }
};

// Runs the tests under a QCoreApplication, since no widgets are needed. The .moc include is
// required because the test class with Q_OBJECT is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestConsoleDeviceList)
#include "tst_console_device_list.moc"

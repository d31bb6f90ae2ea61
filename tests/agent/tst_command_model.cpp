// Both message forms into one command and each result back into the form the
// command came in: names, defaults, the one answered refusal and the error
// members of a request-form reply.
#include "Agent/NRCommandCodec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using Norvik::Agent::NRCommandCodec;
using Norvik::Agent::NRCommandResult;
using Norvik::Agent::NRCommandType;
using Norvik::Agent::NRManagementCommand;

Q_DECLARE_METATYPE(NRCommandType)

namespace {

QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

class TestCommandModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<QString>("id");
        QTest::addColumn<NRCommandType>("type");
        QTest::addColumn<QJsonObject>("params");
        QTest::addColumn<QString>("resultType");

        QTest::newRow("older exec") << obj(R"({"type":"exec","id":"c1","params":{"command":"ls","x":1}})") << "c1"
                                    << NRCommandType::Exec << obj(R"({"command":"ls","x":1})") << "";
        QTest::newRow("older params not an object") << obj(R"({"type":"metrics","id":"c2","params":[1]})") << "c2"
                                                    << NRCommandType::Metrics << QJsonObject() << "";
        QTest::newRow("older unknown name") << obj(R"({"type":"Exec","id":"c3"})") << "c3" << NRCommandType::Unknown
                                            << QJsonObject() << "";
        QTest::newRow("older set_monitor has no name") << obj(R"({"type":"set_monitor","id":"c4"})") << "c4"
                                                       << NRCommandType::Unknown << QJsonObject() << "";
        QTest::newRow("mixed case with requestId is older form")
            << obj(R"({"type":"Exec_Command","requestId":"r0","id":"i0"})") << "i0" << NRCommandType::Unknown
            << QJsonObject() << "";
        QTest::newRow("exec default timeout") << obj(R"({"type":"EXEC_COMMAND","requestId":"r1","command":"id","actor":"a@b"})")
                                              << "r1" << NRCommandType::Exec
                                              << obj(R"({"command":"id","timeoutMs":30000,"actor":"a@b"})") << "EXEC_RESULT";
        QTest::newRow("exec timeout") << obj(R"({"type":"EXEC_COMMAND","requestId":"r2","command":"id","timeout":1500})")
                                      << "r2" << NRCommandType::Exec << obj(R"({"command":"id","timeoutMs":1500})")
                                      << "EXEC_RESULT";
        QTest::newRow("exec fractional timeout") << obj(R"({"type":"EXEC_COMMAND","requestId":"r3","timeout":1.5})") << "r3"
                                                 << NRCommandType::Exec << obj(R"({"timeoutMs":30000})") << "EXEC_RESULT";
        QTest::newRow("requestId not a string") << obj(R"({"type":"PROCESS_LIST_REQUEST","requestId":5})") << ""
                                                << NRCommandType::ProcessList << QJsonObject() << "PROCESS_LIST_RESULT";
        QTest::newRow("restart default delay") << obj(R"({"type":"POWER_ACTION","requestId":"p1","action":"restart"})")
                                               << "p1" << NRCommandType::Restart << obj(R"({"delaySecs":5})")
                                               << "POWER_ACTION_RESULT";
        QTest::newRow("shutdown delay") << obj(R"({"type":"POWER_ACTION","requestId":"p2","action":"shutdown","delaySeconds":-5})")
                                        << "p2" << NRCommandType::Shutdown << obj(R"({"delaySecs":-5})") << "POWER_ACTION_RESULT";
        QTest::newRow("sleep") << obj(R"({"type":"POWER_ACTION","requestId":"p3","action":"sleep"})") << "p3"
                               << NRCommandType::Sleep << obj(R"({"delaySecs":5})") << "POWER_ACTION_RESULT";
        QTest::newRow("hibernate unknown") << obj(R"({"type":"POWER_ACTION","requestId":"p4","action":"hibernate"})") << "p4"
                                           << NRCommandType::Unknown << obj(R"({"delaySecs":5})") << "POWER_ACTION_RESULT";
        QTest::newRow("kill pid copied") << obj(R"({"type":"PROCESS_KILL_REQUEST","requestId":"k","pid":"12"})") << "k"
                                         << NRCommandType::ProcessKill << obj(R"({"pid":"12"})") << "PROCESS_KILL_RESULT";
        QTest::newRow("service pause starts") << obj(R"({"type":"SERVICE_ACTION_REQUEST","requestId":"s","action":"pause","name":"x"})")
                                              << "s" << NRCommandType::ServiceStart << obj(R"({"name":"x"})")
                                              << "SERVICE_ACTION_RESULT";
        QTest::newRow("service no action starts") << obj(R"({"type":"SERVICE_ACTION_REQUEST","requestId":"s"})") << "s"
                                                  << NRCommandType::ServiceStart << QJsonObject() << "SERVICE_ACTION_RESULT";
        QTest::newRow("service stop") << obj(R"({"type":"SERVICE_ACTION_REQUEST","requestId":"s","action":"stop"})") << "s"
                                      << NRCommandType::ServiceStop << QJsonObject() << "SERVICE_ACTION_RESULT";
        QTest::newRow("service restart") << obj(R"({"type":"SERVICE_ACTION_REQUEST","requestId":"s","action":"restart"})")
                                         << "s" << NRCommandType::ServiceRestart << QJsonObject() << "SERVICE_ACTION_RESULT";
        QTest::newRow("set monitor") << obj(R"({"type":"SET_MONITOR","requestId":"m","monitorIndex":1})") << "m"
                                     << NRCommandType::SetMonitor << obj(R"({"monitorIndex":1})") << "SET_MONITOR_RESULT";
        QTest::newRow("monitor list") << obj(R"({"type":"MONITOR_LIST_REQUEST","requestId":"m"})") << "m"
                                      << NRCommandType::MonitorList << QJsonObject() << "MONITOR_LIST_RESULT";
        QTest::newRow("inventory refresh answers older form") << obj(R"({"type":"INVENTORY_REFRESH_REQUEST","requestId":"v"})")
                                                              << "v" << NRCommandType::InventorySync << QJsonObject() << "";
        QTest::newRow("unknown request") << obj(R"({"type":"REBOOT_NOW","requestId":"u"})") << "u" << NRCommandType::Unknown
                                         << QJsonObject() << "";
    }
    void parse()
    {
        QFETCH(QJsonObject, message);
        QFETCH(QString, id);
        QFETCH(NRCommandType, type);
        QFETCH(QJsonObject, params);
        QFETCH(QString, resultType);
        const NRManagementCommand command = NRCommandCodec::parseCommand(message);
        QCOMPARE(command.id, id);
        QCOMPARE(command.type, type);
        QCOMPARE(command.params, params);
        QCOMPARE(command.resultType, resultType);
    }

    void olderNames()
    {
        const QStringList names{"exec", "restart", "shutdown", "sleep", "wol", "process_list", "process_kill",
                                "service_list", "service_start", "service_stop", "metrics", "inventory_sync",
                                "file_upload", "monitor_list", "service_restart"};
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(int(NRCommandCodec::commandTypeFromName(names.at(i))), i);
            QCOMPARE(NRCommandCodec::olderResultType(NRCommandType(i)), names.at(i) + QStringLiteral("_result"));
        }
        QCOMPARE(NRCommandCodec::olderResultType(NRCommandType::SetMonitor), QStringLiteral("set_monitor_result"));
        QCOMPARE(NRCommandCodec::commandTypeFromName(QStringLiteral("EXEC")), NRCommandType::Unknown);
    }

    void unsupported_data()
    {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<QJsonObject>("reply"); // empty: no answer
        QTest::newRow("no action") << obj(R"({"type":"POWER_ACTION","requestId":"p"})")
                                   << obj(R"({"type":"POWER_ACTION_RESULT","requestId":"p","error":"POWER_ACTION without an action"})");
        QTest::newRow("empty action") << obj(R"({"type":"POWER_ACTION","requestId":"p","action":""})")
                                      << obj(R"({"type":"POWER_ACTION_RESULT","requestId":"p","error":"POWER_ACTION without an action"})");
        QTest::newRow("hibernate") << obj(R"({"type":"POWER_ACTION","requestId":"p","action":"hibernate"})")
                                   << obj(R"({"type":"POWER_ACTION_RESULT","requestId":"p","error":"Unknown power action: hibernate"})");
        QTest::newRow("empty id") << obj(R"({"type":"POWER_ACTION","requestId":"","action":"x"})") << QJsonObject();
        QTest::newRow("older form") << obj(R"({"type":"reboot","id":"x"})") << QJsonObject();
        QTest::newRow("unknown request") << obj(R"({"type":"FOO_BAR","requestId":"x"})") << QJsonObject();
    }
    void unsupported()
    {
        QFETCH(QJsonObject, message);
        QFETCH(QJsonObject, reply);
        const auto result = NRCommandCodec::unsupportedRequestResult(NRCommandCodec::parseCommand(message), message);
        QCOMPARE(result.has_value(), !reply.isEmpty());
        if (result)
            QCOMPARE(NRCommandCodec::resultToJson(*result), reply);
    }

    void resultToJson_data()
    {
        QTest::addColumn<NRCommandResult>("result");
        QTest::addColumn<QJsonObject>("json");
        const QJsonObject out = obj(R"({"exitCode":3,"stdout":"o","stderr":"e"})");
        QTest::newRow("older success") << NRCommandResult{"c", "exec_result", "success", out, "", ""}
                                       << obj(R"({"type":"exec_result","id":"c","status":"success","data":{"exitCode":3,"stdout":"o","stderr":"e"}})");
        QTest::newRow("older error without data") << NRCommandResult{"c", "permission_denied", "error", {}, "no", ""}
                                                  << obj(R"({"type":"permission_denied","id":"c","status":"error","error":"no"})");
        QTest::newRow("older success no data") << NRCommandResult{"c", "sleep_result", "success", {}, "", ""}
                                               << obj(R"({"type":"sleep_result","id":"c","status":"success"})");
        QTest::newRow("request success") << NRCommandResult{"r", "exec_result", "success", out, "", "EXEC_RESULT"}
                                         << obj(R"({"type":"EXEC_RESULT","requestId":"r","exitCode":3,"stdout":"o","stderr":"e"})");
        QTest::newRow("request exec error") << NRCommandResult{"r", "permission_denied", "error", {}, "Blocked", "EXEC_RESULT"}
                                            << obj(R"({"type":"EXEC_RESULT","requestId":"r","exitCode":-1,"stdout":"","stderr":"Blocked"})");
        QTest::newRow("request exec error keeps data") << NRCommandResult{"r", "exec_result", "error", obj(R"({"stdout":"part"})"), "t", "EXEC_RESULT"}
                                                       << obj(R"({"type":"EXEC_RESULT","requestId":"r","exitCode":-1,"stdout":"part","stderr":"t"})");
        QTest::newRow("request other error") << NRCommandResult{"r", "process_kill_result", "error", obj(R"({"pid":9})"), "bad", "PROCESS_KILL_RESULT"}
                                             << obj(R"({"type":"PROCESS_KILL_RESULT","requestId":"r","pid":9,"error":"bad"})");
    }
    void resultToJson()
    {
        QFETCH(NRCommandResult, result);
        QFETCH(QJsonObject, json);
        QCOMPARE(NRCommandCodec::resultToJson(result), json);
    }
};

QTEST_GUILESS_MAIN(TestCommandModel)
#include "tst_command_model.moc"

#pragma once

#include "NRTestServer.h"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QQmlEngine;

namespace Norvik::Hub {
class NRConsoleObjects;
class NRSettingsManager;
} // namespace Norvik::Hub

namespace Norvik::Tessel {
class NRSecuritySettings;
class NRTesselApp;
} // namespace Norvik::Tessel

class NRQmlScreenshots;
class NRQmlTestServer;

// The setup object of every QML test runner (QUICK_TEST_MAIN_WITH_SETUP): a
// fresh configuration folder, the program's names, style and fonts, the
// reference server, and the program's real objects on it, published to each
// test file's engine through the program's own publication function. Any
// warning of the QML engine (a failed binding, an unknown name or property, a
// type error) fails the run, also one a test expects with ignoreWarning;
// console.warn is only logged.
class NRQmlTestSetup : public QObject
{
    Q_OBJECT

public:
    // A runner's own test objects: called for each test file's engine after
    // the program's objects are published. Objects made there are children
    // of `owner`, which goes before the program shuts down.
    using Extension = void (*)(QQmlEngine *engine, NRTestServer &server, Norvik::Tessel::NRTesselApp &app,
                               QObject *owner);
    // Registers an extension; call it from a static initialiser of the
    // runner's SOURCES.
    static bool addExtension(Extension extension);
    // Further arguments of the runner's reference server (its probe ports,
    // say), asked for once the application exists and before the server
    // starts; register it from a static initialiser like an extension.
    using ServerArguments = QStringList (*)();
    static bool addServerArguments(ServerArguments arguments);

    NRQmlTestSetup();
    ~NRQmlTestSetup() override;

    // The runner's exit code: the tests' own, or a failure when QML warned.
    int finish(int testResult);

    // The reference server of the running test, for test helpers of a runner
    // that drive its test hooks; null before applicationAvailable().
    static const NRTestServer *server();

public Q_SLOTS:
    void applicationAvailable();
    void qmlEngineAvailable(QQmlEngine *engine);
    void cleanupTestCase();

private:
    QTemporaryDir m_configHome;
    NRTestServer m_server;
    std::unique_ptr<Norvik::Tessel::NRTesselApp> m_tessel;
    std::unique_ptr<Norvik::Hub::NRSettingsManager> m_settingsManager;
    std::unique_ptr<Norvik::Tessel::NRSecuritySettings> m_securitySettings;
    std::unique_ptr<Norvik::Hub::NRConsoleObjects> m_console;
    std::unique_ptr<NRQmlScreenshots> m_screenshots;
    std::unique_ptr<QObject> m_extensionObjects;
    std::unique_ptr<NRQmlTestServer> m_testServer;
};

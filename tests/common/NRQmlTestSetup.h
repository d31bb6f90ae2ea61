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

// The setup object of every QML test runner (QUICK_TEST_MAIN_WITH_SETUP): a
// fresh configuration folder, the program's names, style and fonts, the
// reference server, and the program's real objects on it, published to each
// test file's engine through the program's own publication function. A QML
// warning (a failed binding, a missing property, console.warn) fails the test
// function during which it arrives, or the run when it arrives outside one.
class NRQmlTestSetup : public QObject
{
    Q_OBJECT

public:
    NRQmlTestSetup();
    ~NRQmlTestSetup() override;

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
};

#include "App/NRTesselApp.h"

#include "DirectConnect/NRDirectConnect.h"

namespace Norvik::Tessel {

// The console's connections by Connection ID, claims, probes and endpoint
// registrations share the application's REST client and its sign-in.
void NRTesselApp::createDirectConnect()
{
    delete m_directConnect;
    m_directConnect = new Norvik::Hub::NRDirectConnect(m_restClient, this);
    m_directConnect->setQmlEngine(m_qmlEngine);
}

} // namespace Norvik::Tessel

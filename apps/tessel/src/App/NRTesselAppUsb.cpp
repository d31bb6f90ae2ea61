// USB devices of this PC for the technician of the incoming session: lists
// and shares on workers through the USB/IP redirect, refusals when the policy
// forbids USB, and releases through the share ledger, whose results are
// reported back.

#include "App/NRTesselApp.h"

#include "App/NRDetachedWork.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Platform/NRIUsbRedirect.h"
#include "Norvik/Platform/NRPlatformFactory.h"
#include "Norvik/Redirect/NRRedirectChannel.h"
#include "Security/NRSecuritySettings.h"
#include "SideChannels/NRUsbShareLedger.h"

using Norvik::Hub::NRUsbShareLedger;
using Norvik::Platform::NRPlatformFactory;
using Norvik::Redirect::NRRedirectChannel;
using Norvik::Redirect::NRUsbDeviceInfo;
using Norvik::Redirect::NRUsbRedirectStatus;

namespace Norvik::Tessel {

namespace {

// Status text sent with every refusal, whether the request was for the list, an attach or a
// detach.
const QString kUsbRefused = QStringLiteral("USB redirection is disabled on this device");

// Result of one enumeration, carried from the worker back to the app's thread: the devices found
// and the backend's last error text, which is also sent as a Failed status when it is not empty.
struct UsbList
{
    QList<NRUsbDeviceInfo> devices;
    QString remark;
};

// Outcome of one bind, carried from the worker: whether it worked, the backend's error text on
// failure, and the backend itself, so the ledger can later release through the same object.
struct UsbBind
{
    bool ok = false;
    QString error;
    std::shared_ptr<Redirect::NRIUsbRedirect> backend;
};

} // namespace

// Replaces any earlier ledger with a new one parented to the app, and routes its two result
// signals to onUsbReleased and onUsbReleaseFailed, with the Reason enum passed on as an int.
// Deleting the old ledger first also drops its connections, so its signals no longer reach the
// app.
void NRTesselApp::createUsbShareLedger()
{
    delete m_usbShareLedger;
    m_usbShareLedger = new NRUsbShareLedger(this);
    connect(m_usbShareLedger, &NRUsbShareLedger::released, this,
            [this](const QString &busId, NRUsbShareLedger::Reason reason, const QString &detail, bool forController) {
                onUsbReleased(busId, int(reason), detail, forController);
            });
    connect(m_usbShareLedger, &NRUsbShareLedger::releaseFailed, this,
            [this](const QString &busId, const QString &error, NRUsbShareLedger::Reason reason, const QString &detail,
                   bool forController) { onUsbReleaseFailed(busId, error, int(reason), detail, forController); });
}

void NRTesselApp::hookUsbRefusals()
{
    // Guard against a second call, which would connect the refusal handlers again and send every
    // refusal twice.
    if (m_usbRefusalsHooked)
        return;
    m_usbRefusalsHooked = true;
    connect(m_sessionRedirectChannel, &NRRedirectChannel::usbDeviceListReceived, this,
            [this](const QList<NRUsbDeviceInfo> &devices) {
                // An empty device list from the channel is a request for the list, the same
                // reading answerUsbListRequest uses. A non-empty list is ignored here.
                if (devices.isEmpty())
                    refuseUsbRequest({});
            });
    // Attach and detach requests are both refused, and the bus id is passed through to the
    // refusal.
    connect(m_sessionRedirectChannel, &NRRedirectChannel::usbAttachRequested, this, &NRTesselApp::refuseUsbRequest);
    connect(m_sessionRedirectChannel, &NRRedirectChannel::usbDetachRequested, this, &NRTesselApp::refuseUsbRequest);
}

void NRTesselApp::activateUsbRedirect()
{
    // Only the first call that obtains a backend connects the handlers. If the factory returns
    // null, nothing is connected and a later call tries the factory again.
    if (m_usbRedirect)
        return;
    m_usbRedirect = NRPlatformFactory::createUsbRedirect();
    if (!m_usbRedirect) {
        NR_LOG_WARN(QStringLiteral("USB redirect unavailable on this platform"));
        return;
    }
    connect(m_sessionRedirectChannel, &NRRedirectChannel::usbDeviceListReceived, this,
            &NRTesselApp::answerUsbListRequest);
    connect(m_sessionRedirectChannel, &NRRedirectChannel::usbAttachRequested, this, &NRTesselApp::shareUsbDevice);
    connect(m_sessionRedirectChannel, &NRRedirectChannel::usbDetachRequested, this, &NRTesselApp::releaseUsbDevice);
    NR_LOG_INFO(QStringLiteral("USB redirect activated (Agent)"));
}

// An empty busId means the refusal answers a list request, and the log shows "(list)" instead. The
// status goes out only while a channel exists, but the log line is always written.
void NRTesselApp::refuseUsbRequest(const QString &busId)
{
    if (m_sessionRedirectChannel)
        m_sessionRedirectChannel->sendUsbStatus(busId, NRUsbRedirectStatus::Refused, kUsbRefused);
    NR_LOG_INFO(QStringLiteral("USB redirect: refused (allowUsb is off)"),
                {QStringLiteral("busId"), busId.isEmpty() ? QStringLiteral("(list)") : busId});
}

void NRTesselApp::answerUsbListRequest(const QList<NRUsbDeviceInfo> &devices)
{
    // Acts only on an empty list (a request), and only with a backend and a channel. The policy is
    // read on each request, so turning USB off refuses later list requests even after activation.
    if (!devices.isEmpty() || !m_usbRedirect || !m_sessionRedirectChannel)
        return;
    if (!NRSecuritySettings::allowUsb()) {
        refuseUsbRequest({});
        return;
    }
    // Held through a QPointer because the session can end while enumeration runs on the worker. In
    // that case the reply is dropped.
    QPointer<NRRedirectChannel> channel = m_sessionRedirectChannel;
    runDetachedThenPost(
        this,
        [usb = m_usbRedirect] {
            UsbList list;
            list.devices = usb->enumerateDevices();
            list.remark = usb->lastError();
            return list;
        },
        [channel](const UsbList &list) {
            if (!channel)
                return;
            channel->sendUsbDeviceList(list.devices);
            NR_LOG_INFO(QStringLiteral("USB redirect: answered list request"),
                        {QStringLiteral("deviceCount"), int(list.devices.size())}, {QStringLiteral("note"), list.remark});
            // The list is sent first and the error text after it, with an empty busId. A partial
            // list therefore still reaches the technician.
            if (!list.remark.isEmpty())
                channel->sendUsbStatus({}, NRUsbRedirectStatus::Failed, list.remark);
        });
}

void NRTesselApp::shareUsbDevice(const QString &busId)
{
    // Without a backend, a channel or a ledger, the request is dropped with no reply.
    if (!m_usbRedirect || !m_sessionRedirectChannel || !m_usbShareLedger)
        return;
    if (!NRSecuritySettings::allowUsb()) {
        refuseUsbRequest(busId);
        return;
    }
    // The token ties this bind to the session current now. bindStarted registers the bind in the
    // ledger and gives the ticket the worker finishes.
    const quint64 token = m_usbShareLedger->currentSessionToken();
    auto ticket = m_usbShareLedger->bindStarted(busId, token);
    runDetachedThenPost(
        this,
        [usb = m_usbRedirect, busId, ticket] {
            UsbBind bind;
            bind.ok = usb->shareDevice(busId);
            if (!bind.ok)
                bind.error = usb->lastError();
            // Stored so that bindSucceeded records the exact object that did the bind.
            bind.backend = usb;
            // The exit drain may be waiting for this bind.
            ticket->finish(bind.ok, usb);
            return bind;
        },
        [this, busId, token](const UsbBind &bind) {
            // If the ledger has been cleared by the time the bind returns, its result is dropped
            // entirely.
            if (!m_usbShareLedger)
                return;
            // The ledger is updated before the session check, so it always learns the outcome,
            // even for a session that has ended.
            if (bind.ok)
                m_usbShareLedger->bindSucceeded(bind.backend, busId, token);
            else
                m_usbShareLedger->bindFailed(busId);
            // A share that ends after its session only updates the ledger.
            if (!m_sessionRedirectChannel || !m_usbShareLedger->isCurrentSession(token))
                return;
            // For example, a bind of "1-2" that works sends Shared. One that fails with an empty
            // lastError sends Failed with "usbip bind failed".
            if (bind.ok)
                m_sessionRedirectChannel->sendUsbStatus(busId, NRUsbRedirectStatus::Shared, {});
            else
                m_sessionRedirectChannel->sendUsbStatus(busId, NRUsbRedirectStatus::Failed,
                                                        bind.error.isEmpty() ? QStringLiteral("usbip bind failed")
                                                                             : bind.error);
            NR_LOG_INFO(QStringLiteral("USB redirect: share requested"), {QStringLiteral("busId"), busId},
                        {QStringLiteral("ok"), bind.ok}, {QStringLiteral("why"), bind.error});
            // USB turned off while the device was being bound: released again.
            m_usbShareLedger->setUsbAllowed(NRSecuritySettings::allowUsb(),
                                            QStringLiteral("USB was turned off during the share"));
        });
}

// Never refused: a device the technician no longer wants is unbound even
// when USB was turned off meanwhile.
void NRTesselApp::releaseUsbDevice(const QString &busId)
{
    // No policy check here. All three objects must exist, and the ledger performs the release with
    // the Controller reason.
    if (m_usbRedirect && m_sessionRedirectChannel && m_usbShareLedger)
        m_usbShareLedger->requestRelease(m_usbRedirect, busId, NRUsbShareLedger::Reason::Controller);
}

void NRTesselApp::onUsbReleased(const QString &busId, int reason, const QString &detail, bool forController)
{
    // Available is sent only when the ledger marks the release as for the controller. The reason
    // only chooses the log line.
    if (forController && m_sessionRedirectChannel)
        m_sessionRedirectChannel->sendUsbStatus(busId, NRUsbRedirectStatus::Available, {});
    // The int is cast back to the enum. A value outside the four cases logs nothing.
    switch (NRUsbShareLedger::Reason(reason)) {
    case NRUsbShareLedger::Reason::Controller:
        NR_LOG_INFO(QStringLiteral("USB redirect: release requested"), {QStringLiteral("busId"), busId},
                    {QStringLiteral("ok"), true});
        break;
    case NRUsbShareLedger::Reason::Revoked:
        NR_LOG_INFO(QStringLiteral("USB redirect: released because USB is no longer allowed"),
                    {QStringLiteral("busId"), busId}, {QStringLiteral("why"), detail});
        break;
    case NRUsbShareLedger::Reason::SessionEnded:
        NR_LOG_INFO(QStringLiteral("USB redirect: released on session end"), {QStringLiteral("busId"), busId},
                    {QStringLiteral("why"), detail});
        break;
    case NRUsbShareLedger::Reason::AppExit:
        NR_LOG_INFO(QStringLiteral("USB redirect: released on exit"), {QStringLiteral("busId"), busId});
        break;
    }
}

void NRTesselApp::onUsbReleaseFailed(const QString &busId, const QString &error, int reason, const QString &detail,
                                     bool forController)
{
    // The error text reaches the technician only for a controller release. It is logged in every
    // case.
    if (forController && m_sessionRedirectChannel)
        m_sessionRedirectChannel->sendUsbStatus(busId, NRUsbRedirectStatus::Failed, error);
    NR_LOG_WARN(QStringLiteral("USB redirect: release failed, kept for the next try"), {QStringLiteral("busId"), busId},
                {QStringLiteral("why"), error}, {QStringLiteral("reason"), reason}, {QStringLiteral("detail"), detail});
}

} // namespace Norvik::Tessel

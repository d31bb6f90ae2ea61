// Printers of this PC for the technician of the incoming session: the session's
// redirect channel, the list and the RAW jobs, each within the printer
// permission read again at every request. Listing and spooling run on
// workers (a 64 MiB job takes seconds); their results come back here.

#include "App/NRTesselApp.h"

#include "App/NRDetachedWork.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRWebSocket.h"
#include "Norvik/Platform/NRIPrinterRedirect.h"
#include "Norvik/Platform/NRPlatformFactory.h"
#include "Norvik/Redirect/NRRedirectChannel.h"
#include "Security/NRSecuritySettings.h"
#include "SideChannels/NRUsbShareLedger.h"

using Norvik::Platform::NRPlatformFactory;
using Norvik::Redirect::NRPrinterInfo;
using Norvik::Redirect::NRPrintJobStatus;
using Norvik::Redirect::NRRedirectChannel;

namespace Norvik::Tessel {

namespace {

// Fixed texts the technician's session window shows as they are.
const QString kPrintRefused = QStringLiteral("원격 PC 에서 인쇄가 허용되지 않아 작업이 거부되었습니다");
// Wires the PC's printers into the incoming session's redirect channel. startSessionRedirection
// creates the channel on the relay socket and, from the printer permission read at that moment,
// either activates the platform printer redirect or hooks a handler that refuses whole jobs. Once
// activated, list requests and incoming jobs arrive as channel signals. answerPrinterListRequest
// and printIncomingJob each read the permission again and run the platform call through
// runDetachedThenPost, which brings the result back to this object. Callbacks hold the channel
// through a QPointer, so a result that arrives after endSessionRedirection deletes the channel
// sends nothing.
const QString kPrintFailed = QStringLiteral("원격 PC 에서 '%1' 프린터로 인쇄하지 못했습니다");
// The one status sent from this file, used for refused jobs and for failed spooling alike; a job
// that spools successfully gets no status from here.
constexpr NRPrintJobStatus kJobNotPrinted = NRPrintJobStatus(-1);

// Joins the names for a log field: printers A and B give "A, B", and an empty list gives an empty
// string.
QString printerNames(const QList<NRPrinterInfo> &printers)
{
    QStringList names;
    for (const NRPrinterInfo &p : printers)
        names << p.name;
    return names.join(QStringLiteral(", "));
}

} // namespace

// Activation of an incoming session, after capture has started.
void NRTesselApp::startSessionRedirection()
{
    // Both permissions are read once here and drive the choices below; the per-request checks
    // later read the setting again.
    const bool allowPrinter = NRSecuritySettings::allowPrinter();
    const bool allowUsb = NRSecuritySettings::allowUsb();
    // A channel is made only when a relay socket exists and this session has none yet, so a
    // repeated activation reuses the channel and the handlers already connected to it.
    if (m_relaySocket && !m_sessionRedirectChannel) {
        m_sessionRedirectChannel = new NRRedirectChannel(m_relaySocket, this);
        if (m_usbShareLedger)
            m_usbShareLedger->beginSession();
        // The check needs both a live platform redirect and the current permission. A chunked job
        // is therefore refused if printing was never activated or has been turned off since.
        m_sessionRedirectChannel->setPrintAllowedCheck(
            [this] { return m_printerRedirect && NRSecuritySettings::allowPrinter(); });
        // The refusal lambda holds the channel by QPointer, so a refusal delivered after the
        // channel is deleted sends nothing.
        QPointer<NRRedirectChannel> channel = m_sessionRedirectChannel;
        connect(m_sessionRedirectChannel, &NRRedirectChannel::printJobRefused, this,
                [channel](const QString &jobId, const QString &, const QString &documentName) {
                    NR_LOG_INFO(QStringLiteral("Printer redirect: job refused (allowPrinter is off)"),
                                {QStringLiteral("document"), documentName}, {QStringLiteral("jobId"), jobId});
                    if (channel)
                        channel->sendPrintJobStatus(jobId, kJobNotPrinted, kPrintRefused);
                });
    }
    NR_LOG_INFO(QStringLiteral("Redirect channel state on session activation"),
                {QStringLiteral("haveRelaySocket"), m_relaySocket != nullptr},
                {QStringLiteral("haveChannel"), m_sessionRedirectChannel != nullptr},
                {QStringLiteral("allowPrinter"), allowPrinter}, {QStringLiteral("allowUsb"), allowUsb});
    // With no relay socket there is no channel to attach to; the log above still records the
    // reason.
    if (!m_sessionRedirectChannel)
        return;
    if (!allowUsb)
        hookUsbRefusals();
    // Exactly one of the two printer paths is taken here, although activation falls back to the
    // refusal hook when the platform has no printer redirect.
    if (allowPrinter)
        activatePrinterRedirect();
    else
        hookPrintRefusals();
    if (allowUsb)
        activateUsbRedirect();
}

// The end of an incoming session: every share released, the session's
// redirect objects gone.
void NRTesselApp::endSessionRedirection()
{
    // The ledger ends its session before the channel is deleted. Deleting the channel also drops
    // every connection made to it, so the hook flags are reset for the next session's new channel.
    if (m_usbShareLedger)
        m_usbShareLedger->endSession();
    delete m_sessionRedirectChannel;
    m_sessionRedirectChannel = nullptr;
    m_usbRefusalsHooked = false;
    m_printRefusalsHooked = false;
    // Resetting these is what lets the next activatePrinterRedirect create a fresh platform object
    // instead of returning early.
    m_printerRedirect.reset();
    m_usbRedirect.reset();
}

void NRTesselApp::activatePrinterRedirect()
{
    // This guard keeps a second activation in one session from connecting the list and job
    // handlers twice.
    if (m_printerRedirect)
        return;
    // A null result means the platform has no printer redirect. Jobs then get the refusal answer
    // instead of no answer.
    m_printerRedirect = NRPlatformFactory::createPrinterRedirect();
    if (!m_printerRedirect) {
        NR_LOG_WARN(QStringLiteral("Printer redirect unavailable on this platform"));
        hookPrintRefusals();
        return;
    }
    // printerListReceived carries both requests (an empty list) and answers;
    // answerPrinterListRequest tells them apart.
    connect(m_sessionRedirectChannel, &NRRedirectChannel::printerListReceived, this,
            &NRTesselApp::answerPrinterListRequest);
    connect(m_sessionRedirectChannel, &NRRedirectChannel::printJobReceived, this, &NRTesselApp::printIncomingJob);
    // Here the printers are enumerated only to log them; nothing is sent to the technician.
    runDetachedThenPost(
        this, [printer = m_printerRedirect] { return printer->enumeratePrinters(); },
        [](const QList<NRPrinterInfo> &printers) {
            NR_LOG_INFO(QStringLiteral("Printer redirect activated (Agent)"),
                        {QStringLiteral("printerCount"), int(printers.size())},
                        {QStringLiteral("printers"), printerNames(printers)});
        });
}

// Printing was not allowed when the session began: a whole job still gets
// its answer (a chunked one is refused by the channel's check).
void NRTesselApp::hookPrintRefusals()
{
    // One connection per channel; the flag is cleared in endSessionRedirection together with the
    // channel the connection belonged to.
    if (m_printRefusalsHooked)
        return;
    m_printRefusalsHooked = true;
    QPointer<NRRedirectChannel> channel = m_sessionRedirectChannel;
    // The signal carries no job id, so the id comes from the channel's receivingJobId when the
    // signal is delivered.
    connect(m_sessionRedirectChannel, &NRRedirectChannel::printJobReceived, this,
            [channel](const QString &, const QByteArray &data, const QString &documentName) {
                NR_LOG_INFO(QStringLiteral("Printer redirect: job refused (allowPrinter is off)"),
                            {QStringLiteral("document"), documentName}, {QStringLiteral("bytes"), qint64(data.size())});
                if (channel)
                    channel->sendPrintJobStatus(channel->receivingJobId(), kJobNotPrinted, kPrintRefused);
            });
}

// An empty list is a request. It is answered only while printing is activated and still allowed; a
// refused request gets a log line and no reply.
void NRTesselApp::answerPrinterListRequest(const QList<NRPrinterInfo> &printers)
{
    // A list with entries is the other end's answer, not a request.
    if (!printers.isEmpty() || !m_printerRedirect || !m_sessionRedirectChannel)
        return;
    if (!NRSecuritySettings::allowPrinter()) {
        NR_LOG_INFO(QStringLiteral("Printer redirect: list refused (allowPrinter is off)"));
        return;
    }
    QPointer<NRRedirectChannel> channel = m_sessionRedirectChannel;
    // A list that finishes after the session's channel is gone is dropped by the QPointer check in
    // the callback.
    runDetachedThenPost(
        this, [printer = m_printerRedirect] { return printer->enumeratePrinters(); },
        [channel](const QList<NRPrinterInfo> &found) {
            if (!channel)
                return;
            channel->sendPrinterList(found);
            NR_LOG_INFO(QStringLiteral("Printer redirect: answered list request"),
                        {QStringLiteral("printerCount"), int(found.size())});
        });
}

void NRTesselApp::printIncomingJob(const QString &printerName, const QByteArray &data, const QString &documentName)
{
    if (!m_printerRedirect || !m_sessionRedirectChannel)
        return;
    QPointer<NRRedirectChannel> channel = m_sessionRedirectChannel;
    // The id is read now and carried into the callback, so the posted result reports this job's id
    // and not whatever receivingJobId returns later.
    const QString jobId = channel->receivingJobId();
    // The permission is read again for every job, so turning it off mid-session refuses the very
    // next job.
    if (!NRSecuritySettings::allowPrinter()) {
        NR_LOG_INFO(QStringLiteral("Printer redirect: job refused (allowPrinter is off)"),
                    {QStringLiteral("document"), documentName}, {QStringLiteral("bytes"), qint64(data.size())});
        channel->sendPrintJobStatus(jobId, kJobNotPrinted, kPrintRefused);
        return;
    }
    // The worker lambda captures its own copy of the data; the callback keeps only the size for
    // its log. Only a failure is reported back to the technician.
    runDetachedThenPost(
        this,
        [printer = m_printerRedirect, printerName, data, documentName] {
            return printer->printRaw(printerName, data, documentName);
        },
        [channel, jobId, printerName, bytes = qint64(data.size())](bool ok) {
            NR_LOG_INFO(QStringLiteral("Printer redirect: print job spooled"), {QStringLiteral("printer"), printerName},
                        {QStringLiteral("bytes"), bytes}, {QStringLiteral("ok"), ok});
            if (!ok && channel)
                channel->sendPrintJobStatus(jobId, kJobNotPrinted, kPrintFailed.arg(printerName));
        });
}

// The application's end: the ledger first, then what it and the workers share.
void NRTesselApp::releaseRedirection()
{
    // Each pointer is nulled after it is released, so a later endSessionRedirection finds nothing
    // to delete a second time.
    delete m_usbShareLedger;
    m_usbShareLedger = nullptr;
    m_usbRedirect.reset();
    m_printerRedirect.reset();
    delete m_sessionRedirectChannel;
    m_sessionRedirectChannel = nullptr;
}

} // namespace Norvik::Tessel

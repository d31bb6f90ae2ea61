// The technician's side of printer and USB redirection: each session tab's
// redirect channel asks the remote PC for its printers and USB devices, sends
// print jobs and share requests, and reports what comes back to the session
// window.

#include "App/NRTesselApp.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Redirect/NRRedirectChannel.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

using Norvik::Redirect::NRPrinterInfo;
using Norvik::Redirect::NRPrintJobStatus;
using Norvik::Redirect::NRRedirectChannel;
using Norvik::Redirect::NRUsbDeviceInfo;
using Norvik::Redirect::NRUsbRedirectStatus;

namespace Norvik::Tessel {

namespace {
// Formats a 16-bit USB id as four zero-padded lowercase hex digits, so 0x46d becomes "046d".
QString hex4(quint16 value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}
} // namespace

// Builds a plain-text page whose lines are joined with CRLF and end with a form feed (0x0C), so
// the printer ejects the sheet; the text is sent as UTF-8.
QByteArray NRTesselApp::remoteTestPage(const QString &printerName, const QString &sessionId)
{
    const QString crlf = QStringLiteral("\r\n");
    return (QStringLiteral("Norvik Tessel - Remote Print Test") + crlf + QStringLiteral("Printer: %1").arg(printerName)
            + crlf + QStringLiteral("Session: %1").arg(sessionId) + crlf
            + QStringLiteral("This page was sent from the controller to the remote printer via printer redirection.")
            + crlf + QChar(0x0C))
        .toUtf8();
}

// Turns one device into the map the session window reads. The label prefers the trimmed
// manufacturer and product together, then whichever one is present, then the ids. For example,
// manufacturer "  " with product "Keyboard" gives "Keyboard", and both empty with ids 0x1234 and
// 0x5678 gives "USB 1234:5678". The manufacturer and product fields keep their untrimmed values.
QVariantMap NRTesselApp::remoteUsbDeviceEntry(const NRUsbDeviceInfo &device)
{
    const QString manufacturer = device.manufacturer.trimmed();
    const QString product = device.product.trimmed();
    QString label;
    if (!manufacturer.isEmpty() && !product.isEmpty())
        label = manufacturer + QLatin1Char(' ') + product;
    else if (!manufacturer.isEmpty() || !product.isEmpty())
        label = manufacturer.isEmpty() ? product : manufacturer;
    else
        label = QStringLiteral("USB %1:%2").arg(hex4(device.vendorId), hex4(device.productId));
    return {
        {QStringLiteral("busId"), device.busId},
        {QStringLiteral("vendorId"), hex4(device.vendorId)},
        {QStringLiteral("productId"), hex4(device.productId)},
        {QStringLiteral("manufacturer"), device.manufacturer},
        {QStringLiteral("product"), device.product},
        {QStringLiteral("serial"), device.serial},
        {QStringLiteral("label"), label},
        {QStringLiteral("isShared"), device.isShared},
    };
}

// Made at each relay connect of the tab; every reaction finds the tab again
// by its session, so a closed tab gets nothing.
void NRTesselApp::wireTabRedirectChannel(SessionTab &tab)
{
    // The session id and the channel are copied out first; the lambdas capture only these and
    // this, never the tab itself.
    const QString sessionId = tab.sessionId;
    NRRedirectChannel *channel = tab.redirectChannel;
    connect(channel, &NRRedirectChannel::printerListReceived, this,
            [this, sessionId](const QList<NRPrinterInfo> &printers) { onRemotePrinterList(sessionId, printers); });
    connect(channel, &NRRedirectChannel::printJobStatusReceived, this,
            [this, sessionId](const QString &, NRPrintJobStatus status, const QString &message) {
                const int tabIndex = tabIndexOf(sessionId);
                if (tabIndex >= 0)
                    Q_EMIT remotePrintJobStatus(tabIndex, int(status), message);
            });
    connect(channel, &NRRedirectChannel::usbDeviceListReceived, this,
            [this, sessionId](const QList<NRUsbDeviceInfo> &devices) { onRemoteUsbList(sessionId, devices); });
    connect(channel, &NRRedirectChannel::usbStatusReceived, this,
            [this, sessionId](const QString &busId, NRUsbRedirectStatus status, const QString &message) {
                // The status is logged even when its tab has since closed, before the index lookup
                // decides whether the window hears of it.
                NR_LOG_INFO(QStringLiteral("Remote USB status (Controller)"), {QStringLiteral("busId"), busId},
                            {QStringLiteral("status"), int(status)}, {QStringLiteral("message"), message});
                const int tabIndex = tabIndexOf(sessionId);
                if (tabIndex >= 0)
                    Q_EMIT remoteUsbStatus(tabIndex, busId, int(status), message);
            });
}

// This is the answer to requestPrinterList. Each printer becomes a map of plain values, and a
// session whose tab is gone is ignored.
void NRTesselApp::onRemotePrinterList(const QString &sessionId, const QList<NRPrinterInfo> &printers)
{
    SessionTab *tab = findSessionTab(sessionId);
    if (!tab)
        return;
    QVariantList list;
    for (const NRPrinterInfo &p : printers)
        list.append(QVariantMap{{QStringLiteral("name"), p.name},
                                {QStringLiteral("driver"), p.driver},
                                {QStringLiteral("port"), p.port},
                                {QStringLiteral("isDefault"), p.isDefault},
                                {QStringLiteral("isNetwork"), p.isNetwork}});
    // The list is stored on the tab so remotePrinters() can return it later; the signal carries
    // only the tab index, which the window uses to fetch it.
    tab->remotePrinters = list;
    NR_LOG_INFO(QStringLiteral("Remote printer list received (Controller)"), {QStringLiteral("count"), int(list.size())},
                {QStringLiteral("sessionId"), sessionId});
    Q_EMIT remotePrintersReceived(tab->tabIndex);
}

// An empty answer replaces the list too: devices unplugged at the PC must
// leave the session window's offer.
void NRTesselApp::onRemoteUsbList(const QString &sessionId, const QList<NRUsbDeviceInfo> &devices)
{
    SessionTab *tab = findSessionTab(sessionId);
    if (!tab)
        return;
    QVariantList list;
    for (const NRUsbDeviceInfo &d : devices)
        list.append(remoteUsbDeviceEntry(d));
    tab->remoteUsbDevices = list;
    NR_LOG_INFO(QStringLiteral("Remote USB device list received (Controller)"), {QStringLiteral("count"), int(list.size())},
                {QStringLiteral("sessionId"), sessionId});
    Q_EMIT remoteUsbDevicesReceived(tab->tabIndex);
}

// Asks the remote PC for its printers. The answer is not a return value; it arrives later through
// printerListReceived and onRemotePrinterList. An index with no tab does nothing, and a tab
// without a redirect channel only logs a warning.
void NRTesselApp::requestRemotePrinters(int tabIndex)
{
    SessionTab *tab = tabAt(tabIndex);
    if (!tab)
        return;
    if (!tab->redirectChannel) {
        NR_LOG_WARN(QStringLiteral("requestRemotePrinters: no redirect channel for session"),
                    {QStringLiteral("tabIndex"), tabIndex});
        return;
    }
    tab->redirectChannel->requestPrinterList();
    NR_LOG_INFO(QStringLiteral("Requested remote printer list (Controller)"), {QStringLiteral("tabIndex"), tabIndex});
}

// Works like requestRemotePrinters for the tab in m_activeTabIndex; the other Active variants
// below follow the same pattern.
void NRTesselApp::requestRemotePrintersActive()
{
    requestRemotePrinters(m_activeTabIndex);
}

// Returns the list last stored on the tab, or an empty list when the index has no tab.
QVariantList NRTesselApp::remotePrinters(int tabIndex) const
{
    const SessionTab *tab = tabAt(tabIndex);
    return tab ? tab->remotePrinters : QVariantList();
}

// Status 0 means the page was handed to the channel, and -1 means it was not. The remote PC's own
// job status comes afterwards on the same signal, through printJobStatusReceived.
void NRTesselApp::printTestPageToRemote(int tabIndex, const QString &printerName)
{
    SessionTab *tab = tabAt(tabIndex);
    if (!tab || !tab->redirectChannel)
        return;
    const QByteArray page = remoteTestPage(printerName, tab->sessionId);
    if (!tab->redirectChannel->sendPrintJob(printerName, page, QStringLiteral("Norvik-test-page"))) {
        Q_EMIT remotePrintJobStatus(tabIndex, -1,
                                    QStringLiteral("테스트 페이지를 보내지 못했습니다: 원격 PC 와 연결되어 있지 않습니다"));
        return;
    }
    NR_LOG_INFO(QStringLiteral("Sent test page to remote printer (Controller)"), {QStringLiteral("printer"), printerName},
                {QStringLiteral("bytes"), qint64(page.size())}, {QStringLiteral("tabIndex"), tabIndex});
    Q_EMIT remotePrintJobStatus(tabIndex, 0, QStringLiteral("'%1' 테스트 페이지 전송됨").arg(printerName));
}

void NRTesselApp::printTestPageToRemoteActive(const QString &printerName)
{
    printTestPageToRemote(m_activeTabIndex, printerName);
}

void NRTesselApp::printToRemote(int tabIndex, const QString &printerName, const QString &filePath)
{
    SessionTab *tab = tabAt(tabIndex);
    if (!tab || !tab->redirectChannel)
        return;
    // Only the exact "file:" scheme is a URL; anything else is a path as given.
    const QString path = filePath.startsWith(QLatin1String("file:")) ? QUrl(filePath).toLocalFile() : filePath;
    // The size comes from the file's metadata before anything is read, so an oversized file is
    // never loaded. A missing file reports size 0, passes this check and then fails at open below.
    const QFileInfo info(path);
    if (info.size() > kPrintFileLimit) {
        NR_LOG_WARN(QStringLiteral("printToRemote: file over the print size limit"), {QStringLiteral("bytes"), info.size()},
                    {QStringLiteral("limit"), kPrintFileLimit}, {QStringLiteral("tabIndex"), tabIndex});
        Q_EMIT remotePrintJobStatus(tabIndex, -1,
                                    QStringLiteral("인쇄 파일이 너무 큽니다 (최대 %1MB): %2").arg(64).arg(info.fileName()));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        NR_LOG_ERROR(QStringLiteral("printToRemote: cannot open file"), {QStringLiteral("path"), path},
                     {QStringLiteral("tabIndex"), tabIndex});
        Q_EMIT remotePrintJobStatus(tabIndex, -1, QStringLiteral("파일을 열 수 없습니다: %1").arg(path));
        return;
    }
    // The whole file is read into memory and sent as one job; the document name is the bare file
    // name, without its folder.
    const QByteArray data = file.readAll();
    file.close();
    const QString documentName = info.fileName();
    // Any refusal from sendPrintJob is reported as status -1, with one message that covers both a
    // lost connection and a file that is too large.
    if (!tab->redirectChannel->sendPrintJob(printerName, data, documentName)) {
        Q_EMIT remotePrintJobStatus(
            tabIndex, -1, QStringLiteral("인쇄를 보내지 못했습니다: 원격 PC 와 연결되어 있지 않거나 파일이 너무 큽니다"));
        return;
    }
    NR_LOG_INFO(QStringLiteral("Sent print job to remote printer (Controller)"), {QStringLiteral("printer"), printerName},
                {QStringLiteral("bytes"), qint64(data.size())}, {QStringLiteral("doc"), documentName},
                {QStringLiteral("tabIndex"), tabIndex});
    Q_EMIT remotePrintJobStatus(tabIndex, 0, QStringLiteral("'%1' 인쇄 전송됨").arg(printerName));
}

// Only asks the window to open its printer panel, and only for an index from 0 to sessionCount() -
// 1; nothing is requested from the remote PC here.
void NRTesselApp::showPrinterPanel(int tabIndex)
{
    if (tabIndex >= 0 && tabIndex < sessionCount())
        Q_EMIT printerPanelRequested(tabIndex);
}

void NRTesselApp::showPrinterPanelActive()
{
    showPrinterPanel(m_activeTabIndex);
}

// Follows the same pattern as requestRemotePrinters: the list arrives later through
// usbDeviceListReceived and onRemoteUsbList.
void NRTesselApp::requestRemoteUsbDevices(int tabIndex)
{
    SessionTab *tab = tabAt(tabIndex);
    if (!tab)
        return;
    if (!tab->redirectChannel) {
        NR_LOG_WARN(QStringLiteral("requestRemoteUsbDevices: no redirect channel for session"),
                    {QStringLiteral("tabIndex"), tabIndex});
        return;
    }
    tab->redirectChannel->requestUsbDeviceList();
    NR_LOG_INFO(QStringLiteral("Requested remote USB device list (Controller)"), {QStringLiteral("tabIndex"), tabIndex});
}

QVariantList NRTesselApp::remoteUsbDevices(int tabIndex) const
{
    const SessionTab *tab = tabAt(tabIndex);
    return tab ? tab->remoteUsbDevices : QVariantList();
}

// An empty bus id is ignored. The outcome arrives later as usbStatusReceived and is forwarded to
// the window as remoteUsbStatus; releaseRemoteUsbDevice below works the same way with a detach
// request.
void NRTesselApp::shareRemoteUsbDevice(int tabIndex, const QString &busId)
{
    SessionTab *tab = tabAt(tabIndex);
    if (!tab || !tab->redirectChannel || busId.isEmpty())
        return;
    tab->redirectChannel->requestUsbAttach(busId);
    NR_LOG_INFO(QStringLiteral("Requested remote USB share (Controller)"), {QStringLiteral("tabIndex"), tabIndex},
                {QStringLiteral("busId"), busId});
}

void NRTesselApp::releaseRemoteUsbDevice(int tabIndex, const QString &busId)
{
    SessionTab *tab = tabAt(tabIndex);
    if (!tab || !tab->redirectChannel || busId.isEmpty())
        return;
    tab->redirectChannel->requestUsbDetach(busId);
    NR_LOG_INFO(QStringLiteral("Requested remote USB release (Controller)"), {QStringLiteral("tabIndex"), tabIndex},
                {QStringLiteral("busId"), busId});
}

} // namespace Norvik::Tessel

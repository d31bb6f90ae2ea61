#pragma once

#include "Norvik/Platform/NRPrinterInfo.h"
#include "Norvik/Platform/NRUsbDeviceInfo.h"
#include "Norvik/Platform/NRUsbRedirectStatus.h"
#include "Norvik/Redirect/NRRedirectMessageType.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>

class NRRedirectChannelTestAccess;

namespace Norvik::Network {
class NRWebSocket;
}

namespace Norvik::Redirect {

class NRRedirectTransport;

// One chunked print job being received.
struct NRPendingPrintJob
{
    QString printerName;
    QString documentName;
    qint64 declaredSize = 0;
    qint32 chunkCount = 0;
    quint32 nextIndex = 0;
    QByteArray data; // never grows past declaredSize
    QElapsedTimer lastActivity;
};

// Printer and USB redirection messages on a session's relay socket, beside
// session frames and tunnel frames. Symmetric: either end sends and reads every
// type; what a received message leads to is the owner's business.
class NRRedirectChannel : public QObject
{
    Q_OBJECT

public:
    // The session's relay socket; not owned, may be null: the channel then
    // neither sends nor receives.
    explicit NRRedirectChannel(Network::NRWebSocket *transport, QObject *parent = nullptr);
    // Any other carrier of the same binary messages; not owned, may be null.
    explicit NRRedirectChannel(NRRedirectTransport *transport, QObject *parent = nullptr);
    ~NRRedirectChannel() override;

    void requestPrinterList();
    void sendPrinterList(const QList<NRPrinterInfo> &printers);
    // False when nothing was sent (socket down, or over 64 MiB).
    bool sendPrintJob(const QString &printerName, const QByteArray &data, const QString &documentName);
    void requestUsbDeviceList();
    void sendUsbDeviceList(const QList<NRUsbDeviceInfo> &devices);
    void requestUsbAttach(const QString &busId);
    void requestUsbDetach(const QString &busId);
    void sendUsbStatus(const QString &busId, NRUsbRedirectStatus status, const QString &message);
    // Message 0x23 {jobId, status, message}: how a job the peer sent ended here.
    void sendPrintJobStatus(const QString &jobId, NRPrintJobStatus status, const QString &message);
    // While printJobReceived is being emitted: the id of a chunked job, empty
    // for a job that came whole.
    QString receivingJobId() const { return currentJobId; }
    // Asked at the start of every chunked job; an empty check lets all through.
    void setPrintAllowedCheck(std::function<bool()> check);

Q_SIGNALS:
    void printerListReceived(const QList<Norvik::Redirect::NRPrinterInfo> &printers);
    void usbDeviceListReceived(const QList<Norvik::Redirect::NRUsbDeviceInfo> &devices);
    void printJobReceived(const QString &printerName, const QByteArray &data, const QString &documentName);
    void printJobStatusReceived(const QString &jobId, Norvik::Redirect::NRPrintJobStatus status, const QString &message);
    void usbAttachRequested(const QString &busId);
    void usbDetachRequested(const QString &busId);
    void usbStatusReceived(const QString &busId, Norvik::Redirect::NRUsbRedirectStatus status, const QString &message);
    // The print check refused a chunked job at its start; its chunks are dropped.
    void printJobRefused(const QString &jobId, const QString &printerName, const QString &documentName);

public Q_SLOTS:
    void onBinaryFrameReceived(const QByteArray &data);

private:
    friend class ::NRRedirectChannelTestAccess;

    void sendMessage(quint16 type, const QByteArray &body);
    void dispatchMessage(quint16 type, const QByteArray &body);
    void handlePrintJobStart(const QByteArray &body);
    void handlePrintJobChunk(const QByteArray &body);
    bool passUsbListGate();
    void purgeStaleJobs();

    QPointer<NRRedirectTransport> transport;
    QElapsedTimer usbListAnswerTimer;
    QElapsedTimer usbGapLogTimer;
    qint32 unansweredUsbListRequests = 0;
    qint64 staleJobTimeoutMs = 60000;
    QHash<QUuid, NRPendingPrintJob> pendingJobs;
    std::function<bool()> printAllowedCheck;
    QString currentJobId;
};

} // namespace Norvik::Redirect

#include "Platform/Linux/NRCupsPrinter.h"

#include <QMutexLocker>
#include <QUrl>

#include <cups/cups.h>

namespace Norvik::Redirect {

namespace {

// The queue list of the CUPS server this process talks to (CUPS_SERVER,
// client.conf or the local scheduler), freed on scope exit.
class DestList
{
public:
    DestList() { count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests); }
    ~DestList() { cupsFreeDests(count, dests); }
    DestList(const DestList &) = delete;
    DestList &operator=(const DestList &) = delete;

    // Exact, case-sensitive match on a queue (instances are views of the
    // same queue and are not printers of their own). Every name that comes
    // from the other side goes through here before CUPS sees it.
    cups_dest_t *find(const QString &name) const
    {
        if (name.isEmpty())
            return nullptr;
        const QByteArray wanted = name.toUtf8();
        for (int i = 0; i < count; ++i) {
            if (!dests[i].instance && wanted == dests[i].name)
                return &dests[i];
        }
        return nullptr;
    }

    int count = 0;
    cups_dest_t *dests = nullptr;
};

QString option(const cups_dest_t &dest, const char *name)
{
    return QString::fromUtf8(cupsGetOption(name, dest.num_options, dest.options));
}

// A device URI may carry a user name and password (smb://user:pass@host/q);
// the list goes to the technician, so only the address part is passed on.
QString portWithoutCredentials(const QString &uri)
{
    if (uri.isEmpty())
        return {};
    QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return uri.contains(QLatin1Char('@')) ? QString() : uri;
    url.setUserInfo({});
    return url.toString();
}

bool ippSucceeded(ipp_status_t status)
{
    return status < 0x0100; // the successful-ok range of IPP status codes
}

} // namespace

QList<NRPrinterInfo> NRCupsPrinter::enumeratePrinters()
{
    QMutexLocker lock(&mutex);
    DestList list;
    QList<NRPrinterInfo> printers;
    for (int i = 0; i < list.count; ++i) {
        const cups_dest_t &dest = list.dests[i];
        if (dest.instance)
            continue;
        NRPrinterInfo info;
        info.name = QString::fromUtf8(dest.name);
        info.driver = option(dest, "printer-make-and-model");
        info.port = portWithoutCredentials(option(dest, "device-uri"));
        info.isDefault = dest.is_default != 0;
        const uint type = option(dest, "printer-type").toUInt();
        info.isNetwork = (type & CUPS_PRINTER_REMOTE) != 0;
        printers.append(info);
    }
    return printers;
}

bool NRCupsPrinter::mapPrinter(const QString &remoteName, const QString &localName)
{
    QMutexLocker lock(&mutex);
    DestList list;
    if (!list.find(localName))
        return false;
    printerMap.insert(remoteName, localName);
    return true;
}

bool NRCupsPrinter::unmapPrinter(const QString &remoteName)
{
    QMutexLocker lock(&mutex);
    return printerMap.remove(remoteName) > 0;
}

bool NRCupsPrinter::printRaw(const QString &printerName, const QByteArray &data, const QString &documentName)
{
    QMutexLocker lock(&mutex);
    const QString target = printerMap.value(printerName, printerName);

    DestList list;
    const cups_dest_t *dest = list.find(target);
    if (!dest)
        return false;

    const QByteArray title = documentName.toUtf8();
    const int jobId = cupsCreateJob(CUPS_HTTP_DEFAULT, dest->name, title.constData(), 0, nullptr);
    if (jobId <= 0)
        return false;

    if (cupsStartDocument(CUPS_HTTP_DEFAULT, dest->name, jobId, title.constData(), CUPS_FORMAT_RAW, 1)
        != HTTP_STATUS_CONTINUE) {
        cupsCancelJob2(CUPS_HTTP_DEFAULT, dest->name, jobId, 0);
        return false;
    }

    const http_status_t written = cupsWriteRequestData(CUPS_HTTP_DEFAULT, data.constData(), size_t(data.size()));
    const ipp_status_t finished = cupsFinishDocument(CUPS_HTTP_DEFAULT, dest->name);
    const bool ok = written == HTTP_STATUS_CONTINUE && ippSucceeded(finished);
    if (!ok) {
        // A document that did not arrive whole must not reach the printer as
        // if it were the job.
        cupsCancelJob2(CUPS_HTTP_DEFAULT, dest->name, jobId, 0);
    }
    return ok;
}

bool NRCupsPrinter::isPrinterAvailable(const QString &printerName)
{
    QMutexLocker lock(&mutex);
    DestList list;
    return list.find(printerName) != nullptr;
}

} // namespace Norvik::Redirect

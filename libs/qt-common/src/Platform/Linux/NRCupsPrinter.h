#pragma once

#include "Norvik/Platform/NRIPrinterRedirect.h"

#include <QHash>
#include <QMutex>

namespace Norvik::Redirect {

// The local CUPS queues. Documents go in as RAW jobs, so the bytes reach the
// printer exactly as the technician's side produced them.
class NRCupsPrinter final : public NRIPrinterRedirect
{
public:
    NRCupsPrinter() = default;
    ~NRCupsPrinter() override = default;

    QList<NRPrinterInfo> enumeratePrinters() override;
    bool mapPrinter(const QString &remoteName, const QString &localName) override;
    bool unmapPrinter(const QString &remoteName) override;
    bool printRaw(const QString &printerName, const QByteArray &data, const QString &documentName) override;
    bool isPrinterAvailable(const QString &printerName) override;

private:
    QMutex mutex;
    QHash<QString, QString> printerMap;
};

} // namespace Norvik::Redirect

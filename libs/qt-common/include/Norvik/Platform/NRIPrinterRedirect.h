#pragma once

#include "Norvik/Platform/NRPrinterInfo.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace Norvik::Redirect {

// The local printers, for documents a technician sends.
class NRIPrinterRedirect
{
public:
    virtual ~NRIPrinterRedirect() = default;

    virtual QList<NRPrinterInfo> enumeratePrinters() = 0;
    // Succeeds only when the local printer can be opened; then jobs for
    // remoteName go to localName.
    virtual bool mapPrinter(const QString &remoteName, const QString &localName) = 0;
    // True when a mapping was removed.
    virtual bool unmapPrinter(const QString &remoteName) = 0;
    // Resolves a mapped name (else uses it unchanged) and submits the data as
    // one RAW job; true only when every byte was written.
    virtual bool printRaw(const QString &printerName, const QByteArray &data, const QString &documentName) = 0;
    virtual bool isPrinterAvailable(const QString &printerName) = 0;

protected:
    NRIPrinterRedirect() = default;
    NRIPrinterRedirect(const NRIPrinterRedirect &) = delete;
    NRIPrinterRedirect &operator=(const NRIPrinterRedirect &) = delete;
};

} // namespace Norvik::Redirect

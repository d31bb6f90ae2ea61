#pragma once

#include <QtGlobal>

namespace Norvik::Redirect {

// Type field of a redirect message. Values 0x26, 0x27 and 0x2D to 0x3F pass
// the header test but carry nothing this program acts on.
enum class NRRedirectMessageType : quint16 {
    PrinterListRequest = 0x20,
    PrinterList = 0x21,
    PrintJob = 0x22,
    PrintJobStatus = 0x23,
    PrintJobStart = 0x24,
    PrintJobChunk = 0x25,
    UsbListRequest = 0x28,
    UsbDeviceList = 0x29,
    UsbAttach = 0x2A,
    UsbDetach = 0x2B,
    UsbStatus = 0x2C,
};

// State of a print job as a peer reports it. This program neither produces
// nor interprets the values; it only carries the number through.
enum class NRPrintJobStatus : qint32 {};

} // namespace Norvik::Redirect

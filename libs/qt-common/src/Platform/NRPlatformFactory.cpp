#include "Norvik/Platform/NRPlatformFactory.h"

#include "Norvik/Encoding/NREncoderFactory.h"

#include "Norvik/Platform/NRICaptureBackend.h"
#include "Norvik/Platform/NRIEncoder.h"
#include "Norvik/Platform/NRIInputInjector.h"
#include "Norvik/Platform/NRIPrinterRedirect.h"
#include "Norvik/Platform/NRIUsbRedirect.h"

#include <QDebug>
#include <QString>
#include <QtGlobal>

// Implementations are picked up by their headers, so that each lands with the
// code that builds it and this file needs no edit. A class whose header is not
// in the tree yields a null object and its caller's "not available" path.
// Expected locations (relative to src/ or include/):
//   Norvik/Platform/NRXShmCapture.h    Norvik::Capture::NRXShmCapture
//   Norvik/Platform/NRXImageCapture.h  Norvik::Capture::NRXImageCapture
//   Norvik/Platform/NRXTestInput.h     Norvik::Input::NRXTestInput
//   Platform/Linux/NRCupsPrinter.h or Norvik/Redirect/NRCupsPrinter.h
//                                      Norvik::Redirect::NRCupsPrinter
//   Redirect/NRUsbIpRedirect.h or Norvik/Redirect/NRUsbIpRedirect.h
//                                      Norvik::Redirect::NRUsbIpRedirect
// --- implementations present in this tree --------------------------------
#if __has_include("Norvik/Platform/NRXShmCapture.h")
#include "Norvik/Platform/NRXShmCapture.h"
#define NR_HAVE_XSHM_CAPTURE 1
#endif
#if __has_include("Norvik/Platform/NRXImageCapture.h")
#include "Norvik/Platform/NRXImageCapture.h"
#define NR_HAVE_XIMAGE_CAPTURE 1
#endif
#if __has_include("Norvik/Platform/NRXTestInput.h")
#include "Norvik/Platform/NRXTestInput.h"
#define NR_HAVE_XTEST_INPUT 1
#endif
#if __has_include("Platform/Linux/NRCupsPrinter.h")
#include "Platform/Linux/NRCupsPrinter.h"
#define NR_HAVE_CUPS_PRINTER 1
#elif __has_include("Norvik/Redirect/NRCupsPrinter.h")
#include "Norvik/Redirect/NRCupsPrinter.h"
#define NR_HAVE_CUPS_PRINTER 1
#endif
#if __has_include("Redirect/NRUsbIpRedirect.h")
#include "Redirect/NRUsbIpRedirect.h"
#define NR_HAVE_USBIP_REDIRECT 1
#elif __has_include("Norvik/Redirect/NRUsbIpRedirect.h")
#include "Norvik/Redirect/NRUsbIpRedirect.h"
#define NR_HAVE_USBIP_REDIRECT 1
#endif
// --------------------------------------------------------------------------

// Xlib defines macros (None, Bool, Status) that clash with Qt headers, so it
// comes after every other header.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

namespace Norvik::Platform {

namespace {

void logMissing(const char *className)
{
    qWarning().noquote() << QStringLiteral("[NRPlatformFactory] %1 is not available in this build")
                                .arg(QLatin1String(className));
}

std::unique_ptr<Capture::NRICaptureBackend> makeXImageCapture()
{
#ifdef NR_HAVE_XIMAGE_CAPTURE
    return std::make_unique<Capture::NRXImageCapture>();
#else
    logMissing("NRXImageCapture");
    return nullptr;
#endif
}

std::unique_ptr<Capture::NRICaptureBackend> makeXShmCapture()
{
#ifdef NR_HAVE_XSHM_CAPTURE
    return std::make_unique<Capture::NRXShmCapture>();
#else
    logMissing("NRXShmCapture");
    return nullptr;
#endif
}

enum class DisplayKind { NonInteractive, Remote, Local };

// The X11 counterpart of the session checks: without an X11 display (a
// service, or a Wayland session) there is no desktop to capture; a display
// reached over the network, or one without MIT-SHM, cannot share memory with
// this process, so only the XGetImage backend works there.
DisplayKind classifyDisplay()
{
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty() || qgetenv("XDG_SESSION_TYPE") == "wayland")
        return DisplayKind::NonInteractive;

    const int colon = display.lastIndexOf(':');
    const QByteArray host = colon > 0 ? display.left(colon) : QByteArray();
    if (!host.isEmpty() && host != "unix" && !host.startsWith('/'))
        return DisplayKind::Remote;

    Display *dpy = XOpenDisplay(display.constData());
    if (!dpy)
        return DisplayKind::NonInteractive;
    const bool shm = XShmQueryExtension(dpy) == True;
    XCloseDisplay(dpy);
    return shm ? DisplayKind::Local : DisplayKind::Remote;
}

} // namespace

std::unique_ptr<Capture::NRICaptureBackend> NRPlatformFactory::createCaptureBackend(bool fallback)
{
    if (fallback) {
        qInfo().noquote() << "[NRPlatformFactory] Fallback capture backend requested — using XImage";
        return makeXImageCapture();
    }

    switch (classifyDisplay()) {
    case DisplayKind::Remote:
        qInfo().noquote() << "[NRPlatformFactory] Remote display detected — using XImage capture fallback";
        return makeXImageCapture();
    case DisplayKind::NonInteractive:
        qWarning().noquote() << "[NRPlatformFactory] No interactive X11 session — screen capture will be blank."
                                " Start the app in the user's X11 session.";
        return makeXImageCapture();
    case DisplayKind::Local:
        break;
    }
    return makeXShmCapture();
}

std::unique_ptr<Capture::NRIEncoder> NRPlatformFactory::createEncoder(Capture::NRCodecType codec)
{
    return Capture::NREncoderFactory::createEncoder(codec);
}

std::unique_ptr<Input::NRIInputInjector> NRPlatformFactory::createInputInjector()
{
#ifdef NR_HAVE_XTEST_INPUT
    return std::make_unique<Input::NRXTestInput>();
#else
    logMissing("NRXTestInput");
    return nullptr;
#endif
}

std::unique_ptr<Redirect::NRIPrinterRedirect> NRPlatformFactory::createPrinterRedirect()
{
#ifdef NR_HAVE_CUPS_PRINTER
    return std::make_unique<Redirect::NRCupsPrinter>();
#else
    logMissing("NRCupsPrinter");
    return nullptr;
#endif
}

std::unique_ptr<Redirect::NRIUsbRedirect> NRPlatformFactory::createUsbRedirect()
{
#ifdef NR_HAVE_USBIP_REDIRECT
    return std::make_unique<Redirect::NRUsbIpRedirect>();
#else
    logMissing("NRUsbIpRedirect");
    return nullptr;
#endif
}

QString NRPlatformFactory::platformName()
{
    return QStringLiteral("Linux");
}

} // namespace Norvik::Platform

#include "Norvik/Platform/NRPlatformFactory.h"

#include "Norvik/Encoding/NREncoderFactory.h"

#include "Norvik/Platform/NRICaptureBackend.h"
#include "Norvik/Platform/NRIEncoder.h"
#include "Norvik/Platform/NRIInputInjector.h"
#include "Norvik/Platform/NRIPrinterRedirect.h"
#include "Norvik/Platform/NRIUsbRedirect.h"
#include "Norvik/Platform/NRLogindSessionPresence.h"

#include <QDebug>
#include <QString>
#include <QtGlobal>

#include "Norvik/Platform/NRXImageCapture.h"
#include "Norvik/Platform/NRXShmCapture.h"
#include "Norvik/Platform/NRXTestInput.h"
#include "Platform/Linux/NRCupsPrinter.h"
#include "Redirect/NRUsbIpRedirect.h"

// Xlib defines macros (None, Bool, Status) that clash with Qt headers, so it
// comes after every other header.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

namespace Norvik::Platform {

namespace {

std::unique_ptr<Capture::NRICaptureBackend> makeXImageCapture()
{
    return std::make_unique<Capture::NRXImageCapture>();
}

std::unique_ptr<Capture::NRICaptureBackend> makeXShmCapture()
{
    return std::make_unique<Capture::NRXShmCapture>();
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
    return std::make_unique<Input::NRXTestInput>();
}

std::unique_ptr<Redirect::NRIPrinterRedirect> NRPlatformFactory::createPrinterRedirect()
{
    return std::make_unique<Redirect::NRCupsPrinter>();
}

std::unique_ptr<Redirect::NRIUsbRedirect> NRPlatformFactory::createUsbRedirect()
{
    return std::make_unique<Redirect::NRUsbIpRedirect>();
}

std::unique_ptr<NRISessionPresence> NRPlatformFactory::createSessionPresence()
{
    return std::make_unique<NRLogindSessionPresence>(NRLogindSessionPresence::Bus::System);
}

QString NRPlatformFactory::platformName()
{
    return QStringLiteral("Linux");
}

} // namespace Norvik::Platform

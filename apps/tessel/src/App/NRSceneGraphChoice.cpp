#include "App/NRSceneGraphChoice.h"

#include "Norvik/Core/NRLogger.h"

#include <QElapsedTimer>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace Norvik::Tessel {

namespace {

// The OpenGL renderer of the display, or empty when no OpenGL context can be
// made current.
QByteArray openGlRenderer()
{
    QOpenGLContext context;
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    const QByteArray renderer(name ? name : "");
    context.doneCurrent();
    return renderer;
}

// Whether Mesa is told to rasterise in software, as its own variables say.
bool mesaForcedToSoftware()
{
    const QByteArray always = qgetenv("LIBGL_ALWAYS_SOFTWARE").toLower();
    return always == "1" || always == "true" || always == "yes"
           || NRSceneGraphChoice::isSoftwareRenderer(qgetenv("GALLIUM_DRIVER"));
}

} // namespace

bool NRSceneGraphChoice::isSoftwareRenderer(const QByteArray &renderer)
{
    const QByteArray name = renderer.toLower();
    for (const char *software : {"llvmpipe", "softpipe", "software rasterizer", "swrast", "lavapipe"}) {
        if (name.contains(software))
            return true;
    }
    return false;
}

bool NRSceneGraphChoice::apply()
{
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        return false;
    QElapsedTimer probe;
    probe.start();
    // Told so, nothing needs asking (nor Mesa's libraries loading here).
    const bool forced = mesaForcedToSoftware();
    const QByteArray renderer = forced ? QByteArrayLiteral("software rasterizer (environment)") : openGlRenderer();
    // No OpenGL at all: the software adaptation still shows the screens.
    const bool software = renderer.isEmpty() || isSoftwareRenderer(renderer);
    if (software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    NR_LOG_INFO(QStringLiteral("Scene graph backend chosen"),
                {QStringLiteral("renderer"), renderer.isEmpty() ? QStringLiteral("none") : QString::fromUtf8(renderer)},
                {QStringLiteral("backend"), software ? QStringLiteral("software") : QStringLiteral("default")},
                {QStringLiteral("probeMs"), probe.elapsed()});
    return software;
}

} // namespace Norvik::Tessel

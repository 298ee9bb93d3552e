#include "openglsupport.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <qopengl.h>

#include <algorithm>
#include <cstdio>

OpenGLSupport::OpenGLSupport(bool drawable, const QString &description, QSize maxBuffer)
    : drawable(drawable), description(description), maxBuffer(maxBuffer)
{
}

OpenGLSupport OpenGLSupport::Probe(const QSurfaceFormat &format)
{
    // Mesa's indirect GLX reads the server's GL_VERSION while Qt creates the context, past
    // the end of an empty one (an X server without indirect GL gives that): refused first.
    if (UsesIndirectGlx())
        return {false, QStringLiteral("indirect GLX rendering, as LIBGL_ALWAYS_INDIRECT asks")};
    // Children are freed in the order made: the context before its surface.
    const auto checked = std::make_shared<QObject>();
    auto *context = new QOpenGLContext(checked.get());
    context->setFormat(format);
    if (!context->create())
        return {false, QStringLiteral("no context")};
    if (context->isOpenGLES())
        return {false, QStringLiteral("OpenGL ES only")};
    // Qt's create() reads the version itself, but it keeps the version asked for where
    // the one it got cannot be parsed; the limits need a current context anyway.
    auto *surface = new QOffscreenSurface(nullptr, checked.get());
    surface->setFormat(context->format());
    surface->create();
    if (!context->makeCurrent(surface))
        return {false, QStringLiteral("a context that cannot be made current")};
    const auto *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    OpenGLSupport support = Judge(version);
    support.checked = checked;
    if (support.drawable) {
        // The view draws into the window's own buffer, which Mesa and most drivers make as a
        // texture: neither it nor the viewport may be larger than these.
        GLint viewport[2] = {0, 0};
        GLint texture = 0;
        glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
        if (viewport[0] > 0 && viewport[1] > 0 && texture > 0)
            support.maxBuffer = QSize(std::min(viewport[0], texture), std::min(viewport[1], texture));
    }
    context->doneCurrent();
    return support;
}

bool OpenGLSupport::UsesIndirectGlx()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")
        || qgetenv("QT_XCB_GL_INTEGRATION") == "xcb_egl")
        return false;
    // Mesa's own reading of the variable.
    const QByteArray indirect = qgetenv("LIBGL_ALWAYS_INDIRECT").toLower();
    return indirect == "1" || indirect == "true" || indirect == "y" || indirect == "yes";
}

// The fixed-function pipeline is in every version before 3.0; in 3.0 unless the context is
// forward-compatible, in 3.1 with GL_ARB_compatibility too, and from 3.2 on in the
// compatibility profile only.
OpenGLSupport OpenGLSupport::Judge(const char *version)
{
    int major = 0;
    int minor = 0;
    if (!version || !*version)
        return {false, QStringLiteral("a context with an empty GL_VERSION")};
    if (std::sscanf(version, "%d.%d", &major, &minor) != 2)
        return {false, QStringLiteral("a context of an unknown version, \"%1\"")
                           .arg(QString::fromLatin1(version))};
    const QString found = QStringLiteral("OpenGL %1.%2").arg(major).arg(minor);
    if (major < 1 || (major == 1 && minor < 1))
        return {false, found};
    if (major < 3)
        return {true, found};
    if (major > 3 || (major == 3 && minor >= 2)) {
        GLint profile = 0;
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
        if (profile & GL_CONTEXT_CORE_PROFILE_BIT)
            return {false, found + QStringLiteral(" core profile")};
        return {true, found + QStringLiteral(" compatibility profile")};
    }
    GLint flags = 0;
    glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    if (flags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT)
        return {false, found + QStringLiteral(" forward-compatible")};
    if (minor == 0
        || QOpenGLContext::currentContext()->hasExtension(QByteArrayLiteral("GL_ARB_compatibility")))
        return {true, found};
    return {false, found + QStringLiteral(" without GL_ARB_compatibility")};
}

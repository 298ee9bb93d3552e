#include "openglcheck.h"

#include "objectgl.h"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QThread>

static std::unique_ptr<QOpenGLContext> CreateContext(QThread *owner)
{
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(ObjectOpenGL::SurfaceFormat());
    if (!context->create())
        return nullptr;
    // Only its own thread may hand it on; an offscreen surface belongs to the GUI thread.
    context->moveToThread(owner);
    return context;
}

// Where no thread can be started, deferred: made on the GUI thread when asked.
OpenGLCheck::OpenGLCheck()
    : Context(std::async(std::launch::async | std::launch::deferred, CreateContext,
                         QCoreApplication::instance()->thread()))
{
}

OpenGLCheck::~OpenGLCheck() = default;

bool OpenGLCheck::Passed()
{
    const std::unique_ptr<QOpenGLContext> context = Context.get();
    if (!context)
        return false;
    QOffscreenSurface surface;
    surface.setFormat(context->format());
    surface.create();
    const bool current = context->makeCurrent(&surface);
    context->doneCurrent();
    return current;
}

#include "openglcheck.h"

#include "objectgl.h"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QThread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

static std::unique_ptr<QOpenGLContext> CreateContext(QThread *owner)
{
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(ObjectOpenGL::SurfaceFormat());
    if (!context->create())
        return nullptr;
    // Only its own thread may hand it on, with the share group made with it; an offscreen
    // surface belongs to the GUI thread.
    context->shareGroup()->moveToThread(owner);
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

// The context's memory came from the check thread's own malloc arena, which no other
// thread reuses: freed, it would stay with the program, about 2 MB.
static void ReleaseFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

static bool CanMakeCurrent(QOpenGLContext *context)
{
    QOffscreenSurface surface;
    surface.setFormat(context->format());
    surface.create();
    const bool current = context->makeCurrent(&surface);
    context->doneCurrent();
    return current;
}

bool OpenGLCheck::Passed()
{
    std::unique_ptr<QOpenGLContext> context = Context.get();
    const bool passed = context && CanMakeCurrent(context.get());
    context.reset();
    // The context's share group deletes itself later; before any event loop, which the
    // end without OpenGL never runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ReleaseFreedMemory();
    return passed;
}

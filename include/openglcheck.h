#pragma once

#include <future>
#include <memory>

class QOpenGLContext;

// Whether this display can give a context of the view's format at all, answered before
// any window is shown. Nearly all of its time is the driver loading, which the view's own
// context then finds done; so the context is made on a thread of its own, from the start,
// while the caller builds its window.
//
// Until Passed() has returned, the caller must leave the platform's OpenGL to it: no
// native window, no context and no offscreen surface, as Qt sets up its GL integration
// lazily and without a lock.
class OpenGLCheck
{
public:
    OpenGLCheck();
    ~OpenGLCheck();

    // Waits for the context and makes it current on an offscreen surface. Asked once.
    bool Passed();

private:
    std::future<std::unique_ptr<QOpenGLContext>> Context;
};

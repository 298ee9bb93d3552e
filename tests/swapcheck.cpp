// A preload library for the tests: at every eglSwapBuffers it writes to the file named by
// MORVELLA_SWAPCHECK one line, what the frame was drawn for against what it goes into:
//     surface_width surface_height viewport_x viewport_y viewport_width viewport_height
//     line_width point_size
// the swapped EGL surface's size, and the last viewport, line width and point size the
// program set. A screenshot misses a frame shown for a quarter of a second; this does not.

#include <EGL/egl.h>
#include <GL/gl.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace {

GLint viewport[4];
GLfloat lineWidth = 1;
GLfloat pointSize = 1;

// The next definition of name: the one this library hides, in a library loaded after it or
// one that a plugin loaded for itself alone.
void *nextDefinition(const char *name)
{
    if (void *function = dlsym(RTLD_NEXT, name))
        return function;
    for (const char *library : {"libEGL.so.1", "libGL.so.1", "libOpenGL.so.0"}) {
        void *handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
        if (void *function = handle ? dlsym(handle, name) : nullptr)
            return function;
    }
    std::fprintf(stderr, "swapcheck: no %s to call\n", name);
    std::abort();
}

template <typename Function>
Function *definitionOf(Function *, const char *name)
{
    return reinterpret_cast<Function *>(nextDefinition(name));
}

FILE *logFile()
{
    static FILE *file = [] {
        const char *path = std::getenv("MORVELLA_SWAPCHECK");
        FILE *opened = path ? std::fopen(path, "a") : nullptr;
        if (opened)
            std::setvbuf(opened, nullptr, _IOLBF, 0);
        return opened;
    }();
    return file;
}

} // namespace

extern "C" {

void glViewport(GLint x, GLint y, GLsizei width, GLsizei height)
{
    static auto real = definitionOf(&glViewport, "glViewport");
    viewport[0] = x;
    viewport[1] = y;
    viewport[2] = width;
    viewport[3] = height;
    real(x, y, width, height);
}

void glLineWidth(GLfloat width)
{
    static auto real = definitionOf(&glLineWidth, "glLineWidth");
    lineWidth = width;
    real(width);
}

void glPointSize(GLfloat size)
{
    static auto real = definitionOf(&glPointSize, "glPointSize");
    pointSize = size;
    real(size);
}

EGLBoolean eglSwapBuffers(EGLDisplay display, EGLSurface surface)
{
    static auto real = definitionOf(&eglSwapBuffers, "eglSwapBuffers");
    static auto query = definitionOf(&eglQuerySurface, "eglQuerySurface");
    EGLint width = 0;
    EGLint height = 0;
    query(display, surface, EGL_WIDTH, &width);
    query(display, surface, EGL_HEIGHT, &height);
    if (FILE *file = logFile())
        std::fprintf(file, "%d %d %d %d %d %d %g %g\n", width, height, viewport[0], viewport[1],
                     viewport[2], viewport[3], double(lineWidth), double(pointSize));
    return real(display, surface);
}

} // extern "C"

// The limit of the viewer's redraw under a driver: its scene, drawn with the same GL calls
// in the same order and the same kind of visual, by a plain Xlib + GLX window and no
// toolkit, every 25 ms on absolute deadlines. With --clear the window only clears: the
// limit of any GL window of that size. The window covers the screen where the viewer's
// view lies when the viewer sits at the top left corner of a screen without a window
// manager: 1000 x 381 at (0, 19). It is titled like the viewer, so the benchmark finds it.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

constexpr int Left = 0, Top = 19, Width = 1000, Height = 381;
constexpr long FramePeriodNs = 25'000'000;

// The viewer's isometric view: angles in sixteenths of a degree, zoom 1, no pan.
constexpr double XRot = -720, YRot = -720, ZRot = 0;

void InitializeGL()
{
    glClearColor(50 / 255.0f, 50 / 255.0f, 100 / 255.0f, 1);
    glShadeModel(GL_FLAT);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_BLEND);
    glEnable(GL_COLOR_MATERIAL);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColorMaterial(GL_FRONT, GL_DIFFUSE);
    glEnable(GL_NORMALIZE);
}

void DrawSegment(float r, float g, float b, double x, double y, double z)
{
    glBegin(GL_LINES);
    glColor4f(r, g, b, 1);
    glVertex3d(0, 0, 0);
    glVertex3d(x, y, z);
    glEnd();
}

void PaintScene(int width, int height)
{
    const GLfloat LightAmbient[] = {0.4f, 0.4f, 0.4f, 1.0f};
    const GLfloat LightDiffuse[] = {0.8f, 0.8f, 0.8f, 1.0f};
    const int LightPos[] = {0, 0, 10, 1};

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const GLfloat Ratio = GLfloat(width) / GLfloat(height);
    glOrtho(-0.5 * Ratio, 0.5 * Ratio, 0.5, -0.5, -1500, 1500);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glLightfv(GL_LIGHT0, GL_AMBIENT, LightAmbient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, LightDiffuse);
    glLightiv(GL_LIGHT0, GL_POSITION, LightPos);

    glRotated(XRot / 16.0, 1, 0, 0);
    glRotated(YRot / 16.0, 0, 1, 0);
    glRotated(ZRot / 16.0, 0, 0, 1);
    glScalef(1, -1, 1);

    glDisable(GL_LIGHTING);
    glLineWidth(10);
    DrawSegment(1, 0, 0, 0.25, 0, 0);
    DrawSegment(0, 1, 0, 0, 0.25, 0);
    DrawSegment(0, 0, 1, 0, 0, 0.25);
    glEnable(GL_LIGHTING);

    glPushMatrix();
    glScalef(1, 1, 1);
    glPointSize(4);
    for (double x = -0.25; x <= 0.25; x += 0.05) {
        for (double y = -0.25; y <= 0.25; y += 0.05) {
            for (double z = -0.25; z <= 0.25; z += 0.05) {
                glBegin(GL_POINTS);
                glColor4f(0, 0, 0, 1);
                glVertex3d(x, y, z);
                glEnd();
            }
        }
    }
    glPopMatrix();
}

// What Qt asks GLX for with the viewer's surface format: double-buffered RGB of 8 bits
// a channel and a 24-bit depth buffer, on a 24-bit TrueColor visual.
GLXFBConfig ChooseConfig(Display *display)
{
    const int attributes[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT,
                              GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR,
                              GLX_DOUBLEBUFFER, True, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                              GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 24, None};
    int count = 0;
    GLXFBConfig *configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
    GLXFBConfig chosen = nullptr;
    for (int i = 0; i < count && !chosen; ++i) {
        XVisualInfo *visual = glXGetVisualFromFBConfig(display, configs[i]);
        if (visual && visual->depth == 24)
            chosen = configs[i];
        XFree(visual);
    }
    XFree(configs);
    return chosen;
}

void SetSwapIntervalZero(Display *display, GLXDrawable drawable)
{
    using SwapIntervalEXT = void (*)(Display *, GLXDrawable, int);
    using SwapIntervalMESA = int (*)(unsigned);
    if (auto ext = reinterpret_cast<SwapIntervalEXT>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte *>("glXSwapIntervalEXT"))))
        ext(display, drawable, 0);
    else if (auto mesa = reinterpret_cast<SwapIntervalMESA>(
                 glXGetProcAddressARB(reinterpret_cast<const GLubyte *>("glXSwapIntervalMESA"))))
        mesa(0);
}

// The next deadline, one period on; a frame that overran starts the count again from
// now, as a Qt timer does, rather than drawing the missed ones at once.
void NextDeadline(timespec *deadline)
{
    deadline->tv_nsec += FramePeriodNs;
    if (deadline->tv_nsec >= 1'000'000'000) {
        deadline->tv_nsec -= 1'000'000'000;
        ++deadline->tv_sec;
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > deadline->tv_sec
        || (now.tv_sec == deadline->tv_sec && now.tv_nsec > deadline->tv_nsec))
        *deadline = now;
}

} // namespace

int main(int argc, char **argv)
{
    const bool clearOnly = argc > 1 && std::strcmp(argv[1], "--clear") == 0;
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "xlibscene: no display\n");
        return 1;
    }
    GLXFBConfig config = ChooseConfig(display);
    if (!config) {
        std::fprintf(stderr, "xlibscene: no double-buffered 24-bit GLX visual\n");
        return 1;
    }
    XVisualInfo *visual = glXGetVisualFromFBConfig(display, config);
    const Window root = RootWindow(display, visual->screen);
    XSetWindowAttributes attributes = {};
    attributes.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
    attributes.event_mask = StructureNotifyMask;
    const Window window = XCreateWindow(display, root, Left, Top, Width, Height, 0, visual->depth,
                                        InputOutput, visual->visual, CWColormap | CWEventMask,
                                        &attributes);
    XFree(visual);
    XStoreName(display, window, "Object viewer");
    // As Qt sets it: what the benchmark finds the window by.
    const long pid = getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(&pid), 1);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
    XMapWindow(display, window);

    GLXContext context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
    glXMakeCurrent(display, window, context);
    SetSwapIntervalZero(display, window);
    InitializeGL();

    int width = Width, height = Height;
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ConfigureNotify) {
                width = event.xconfigure.width;
                height = event.xconfigure.height;
            } else if (event.type == ClientMessage
                       && Atom(event.xclient.data.l[0]) == deleteWindow) {
                glXMakeCurrent(display, None, nullptr);
                glXDestroyContext(display, context);
                XCloseDisplay(display);
                return 0;
            }
        }
        if (clearOnly)
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        else
            PaintScene(width, height);
        glXSwapBuffers(display, window);
        NextDeadline(&deadline);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    }
}

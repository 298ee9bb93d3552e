#include "mainwindow.h"
#include "objectgl.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

static const char NoOpenGLMessage[] =
    "morvella: no OpenGL 2.1 context can be created on this display; the 3D view needs "
    "an OpenGL driver (GLX on X11)";

static int ReportNoOpenGL()
{
    std::fprintf(stderr, "%s\n", NoOpenGLMessage);
    QMessageBox::critical(nullptr, QStringLiteral("Object viewer"),
                          QString::fromLatin1(NoOpenGLMessage));
    return 1;
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Lets a Wayland desktop match the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(MORVELLA_APP_ID));
    // Without a context a QOpenGLWindow crashes on its first paint.
    if (!ObjectOpenGL::IsOpenGLAvailable())
        return ReportNoOpenGL();
    MainWindow window(nullptr, 1000, 400);
    window.show();
    return app.exec();
}

// The floor of the redraw cost: a direct-rendered OpenGL window of the viewer's size and
// surface format that only clears, repainted at once by the same 25 ms timer. With
// --scene the window is the viewer's own view, without the main window around it: what
// the scene costs on top of the floor, and the shell on top of that.
#include "objectgl.h"

#include <QApplication>
#include <QOpenGLWindow>
#include <QPaintEvent>
#include <QTimer>

#include <memory>

namespace {

class ClearingWindow : public QOpenGLWindow
{
protected:
    void initializeGL() override { glClearColor(50 / 255.0f, 50 / 255.0f, 100 / 255.0f, 1); }
    void paintGL() override { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const bool scene = app.arguments().contains(QStringLiteral("--scene"));
    std::unique_ptr<QOpenGLWindow> window;
    if (scene)
        window = std::make_unique<ObjectOpenGL>();
    else
        window = std::make_unique<ClearingWindow>();
    window->setFormat(ObjectOpenGL::SurfaceFormat());
    window->setTitle(QStringLiteral("Object viewer"));
    window->resize(1000, 400);
    window->show();
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, window.get(), [&window] {
        if (!window->isExposed())
            return;
        QPaintEvent event(QRect(QPoint(), window->size()));
        QCoreApplication::sendEvent(window.get(), &event);
    });
    timer.start(25);
    return app.exec();
}

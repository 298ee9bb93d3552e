// The design not taken: the viewer's own scene, drawn by the very same code, hosted in a
// QOpenGLWidget, which renders into a framebuffer object that Qt composes into the
// top-level window on every frame.
#include "objectgl.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QOpenGLWidget>
#include <QTimer>

namespace {

// Opens the view's GL hooks; they act on whatever context is current.
class Scene : public ObjectOpenGL
{
public:
    using ObjectOpenGL::initializeGL;
    using ObjectOpenGL::paintGL;
    using ObjectOpenGL::resizeGL;
};

class SceneWidget : public QOpenGLWidget
{
protected:
    void initializeGL() override { scene.initializeGL(); }
    void resizeGL(int width, int height) override { scene.resizeGL(width, height); }
    void paintGL() override { scene.paintGL(); }

private:
    Scene scene;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QSurfaceFormat::setDefaultFormat(ObjectOpenGL::SurfaceFormat());
    QMainWindow window;
    window.resize(1000, 400);
    window.setWindowTitle(QStringLiteral("Object viewer"));
    window.menuBar()->addMenu(QStringLiteral("&File"));
    auto *widget = new SceneWidget;
    window.setCentralWidget(widget);
    window.show();
    QTimer timer;
    // repaint() draws and composes at once, as the viewer's timer does.
    QObject::connect(&timer, &QTimer::timeout, widget, [widget] { widget->repaint(); });
    timer.start(25);
    return app.exec();
}

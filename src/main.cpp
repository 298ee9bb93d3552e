#include "mainwindow.h"
#include "objectgl.h"
#include "startup.h"

#include <QApplication>

int main(int argc, char **argv)
{
    if (const std::optional<int> status = Startup::AnswerWithoutWindow(argc, argv))
        return *status;
    const std::unique_ptr<QApplication> app = Startup::MakeApplication(argc, argv);
    // Lets a Wayland desktop match the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(MORVELLA_APP_ID));
    // Without a context a QOpenGLWindow crashes on its first paint.
    QString found;
    if (!ObjectOpenGL::IsOpenGLAvailable(&found))
        return Startup::ReportNoOpenGL(found);
    MainWindow window(nullptr, Startup::WindowWidth, Startup::WindowHeight);
    window.show();
    return app->exec();
}

#include "mainwindow.h"
#include "openglcheck.h"
#include "startup.h"

#include <QApplication>

int main(int argc, char **argv)
{
    if (const std::optional<int> status = Startup::AnswerWithoutWindow(argc, argv))
        return *status;
    const std::unique_ptr<QApplication> app = Startup::MakeApplication(argc, argv);
    // Lets a Wayland desktop match the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(MORVELLA_APP_ID));
    // Without a context a QOpenGLWindow crashes on its first paint. The check loads the
    // driver on its own thread while the window is built and made ready.
    OpenGLCheck openGL;
    MainWindow window(nullptr, 1000, 400);
    window.PrepareToShow();
    if (!openGL.Passed())
        return Startup::ReportNoOpenGL();
    window.show();
    return app->exec();
}

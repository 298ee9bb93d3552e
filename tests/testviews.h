#pragma once

#include "objectgl.h"

#include <QGuiApplication>
#include <QWindow>

// A view that counts its paints, to tell an immediate repaint from none, and that can be
// told a size as the framework would.
class CountingView : public ObjectOpenGL
{
public:
    int paints = 0;

    void resizeTo(int width, int height) { resizeGL(width, height); }

protected:
    void paintGL() override
    {
        ObjectOpenGL::paintGL();
        ++paints;
    }
};

// The main window's view: a QWindow inside its container, outside the widget tree.
inline ObjectOpenGL *findView()
{
    for (QWindow *window : QGuiApplication::allWindows())
        if (window->objectName() == QLatin1String("ObjectOpenGL"))
            return qobject_cast<ObjectOpenGL *>(window);
    return nullptr;
}

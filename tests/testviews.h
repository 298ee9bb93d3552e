#pragma once

#include "objectgl.h"

#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <iterator>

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

// A view that keeps every frame it paints, read back inside the paint (the back buffer is
// only defined until the swap that follows), with the GL error and whether the projection
// was finite.
class GrabbingView : public ObjectOpenGL
{
public:
    QList<QImage> frames;
    GLenum error = GL_NO_ERROR;
    bool projectionFinite = true;

    void resizeTo(int width, int height) { resizeGL(width, height); }

protected:
    void paintGL() override
    {
        ObjectOpenGL::paintGL();
        error = glGetError();
        GLfloat projection[16];
        glGetFloatv(GL_PROJECTION_MATRIX, projection);
        projectionFinite = std::all_of(std::begin(projection), std::end(projection),
                                       [](GLfloat v) { return std::isfinite(v); });
        frames.append(grabFramebuffer());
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

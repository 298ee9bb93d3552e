#pragma once

#include <QSize>
#include <QString>

#include <memory>

class QObject;
class QSurfaceFormat;

// What OpenGL a display gives for a surface format: whether the view can draw with it
// (the fixed-function pipeline), what was found, and the largest buffer the driver draws.
class OpenGLSupport
{
public:
    // Makes a context of that format current on an offscreen surface to read it.
    static OpenGLSupport Probe(const QSurfaceFormat &format);

    bool CanDraw() const { return drawable; }
    // What the display gave, as a phrase: "OpenGL 3.2 core profile", "no context".
    QString Found() const { return description; }
    // In device pixels; empty where no context could be read.
    QSize MaxBufferSize() const { return maxBuffer; }
    // The context the check made and its surface, as their owner: freeing them costs
    // about as much as making them (llvmpipe ends the context's threads), better spent
    // once the window shows its first frame than before.
    std::shared_ptr<QObject> Checked() const { return checked; }

private:
    OpenGLSupport(bool drawable, const QString &description, QSize maxBuffer = {});

    static bool UsesIndirectGlx();
    static OpenGLSupport Judge(const char *version);

    bool drawable;
    QString description;
    QSize maxBuffer;
    std::shared_ptr<QObject> checked;
};

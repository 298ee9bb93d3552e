#include "camera.h"

#include <QStringList>
#include <QtGlobal>

#include <cmath>

void Camera::NormalizeAngle(int *angle)
{
    // The remainder keeps INT_MIN and INT_MAX in range without looping over turns.
    *angle %= FullTurn;
    if (*angle < 0)
        *angle += FullTurn;
}

bool Camera::StoreAngle(int *stored, int angle)
{
    NormalizeAngle(&angle);
    if (angle == *stored)
        return false;
    *stored = angle;
    return true;
}

bool Camera::SetXRotation(int angle) { return StoreAngle(&xRot, angle); }
bool Camera::SetYRotation(int angle) { return StoreAngle(&yRot, angle); }
bool Camera::SetZRotation(int angle) { return StoreAngle(&zRot, angle); }

void Camera::SetPan(float x, float y)
{
    dx = x;
    dy = y;
}

// A sum of logarithms in double precision undoes itself when reversed, where a product of
// bounded floats would not: the bound would swallow the notches past it.
void Camera::SetZoomLog(double level)
{
    zoomLog = level;
    Zoom = float(qBound(MinZoom, std::exp(level), MaxZoom));
}

int Camera::TurnedX(QPoint moved) const { return xRot - RotationPerPixel * moved.y(); }
int Camera::TurnedY(QPoint moved) const { return yRot + RotationPerPixel * moved.x(); }

void Camera::PanBy(QPoint moved, QSize view)
{
    if (view.isEmpty())
        return;
    dx = float(dx + double(-moved.x()) / view.width());
    dy = float(dy + double(-moved.y()) / view.height());
}

// Linear in the delta within one event: 120 (a notch) scales by 1.1, 240 by 1.2.
void Camera::ZoomBy(int delta)
{
    const double step = std::log1p(std::fabs(delta / double(WheelNotch)) / 10);
    if (delta > 0)
        SetZoomLog(zoomLog + step);
    if (delta < 0)
        SetZoomLog(zoomLog - step);
}

QPoint Camera::TurnStepDrag(int right, int down) { return QPoint(right, down) * KeyTurnPixels; }

void Camera::PanStep(int right, int down, QSize view)
{
    // Whole pixels, as a drag moves, so that the picture stays on the pixel grid.
    const int pixels = qMax(1, qRound(view.height() / double(KeyPansPerHeight)));
    PanBy(QPoint(right, down) * pixels, view);
}

void Camera::ZoomStep(int steps) { ZoomBy(steps * WheelNotch); }

void Camera::ApplyPreset(const Preset &preset)
{
    SetXRotation(preset.x);
    SetYRotation(preset.y);
    SetZRotation(preset.z);
    SetZoomLog(0);
    SetPan(0, 0);
    presetName = preset.name;
    presetX = xRot;
    presetY = yRot;
    presetZ = zRot;
}

QString Camera::ShownView(QSize view) const
{
    QStringList moves;
    if (xRot != presetX || yRot != presetY || zRot != presetZ)
        moves << QStringLiteral("turned");
    // Half a pixel at least: a pan and its way back leave a rounding error in the floats.
    if (std::fabs(dx * view.width()) >= 0.5f || std::fabs(dy * view.height()) >= 0.5f)
        moves << QStringLiteral("panned");
    if (zoomLog != 0)
        moves << QStringLiteral("zoomed");
    QString shown = QString::fromLatin1(presetName);
    if (moves.isEmpty())
        return shown;
    const QString last = moves.takeLast();
    shown += QStringLiteral(", ") + moves.join(QStringLiteral(", "));
    return shown + (moves.isEmpty() ? last : QStringLiteral(" and ") + last);
}

#pragma once

#include <QSize>

// The arithmetic of the view's size in the window, on QtCore alone: whole in device pixels
// where a compositor would resample it otherwise, and within the largest buffer the driver
// draws.
namespace ViewGeometry {

// The widest strip the view leaves at its right and bottom to be whole in device pixels.
constexpr int MaxUnevenPixels = 3;
// No bound: QtWidgets' QWIDGETSIZE_MAX.
constexpr int Unbounded = (1 << 24) - 1;

// The largest size within area that is a whole number of device pixels at ratio, or area
// itself where that would leave more than MaxUnevenPixels. A compositor places a Wayland
// subsurface by rounding its edges' positions (wlroots: round((y + h) * s) - round(y * s)
// rows): where the view's size in device pixels is not whole, the rows it gets differ from
// its buffer's at some positions of the window, and the whole view is resampled.
QSize WholeInDevicePixels(QSize area, qreal ratio);

// The largest view, in logical pixels, whose buffer at ratio is within the driver's
// largest (device pixels; empty where unknown): Unbounded where either is unknown. Past it
// llvmpipe crashes drawing.
QSize DrawableSize(QSize maxBuffer, qreal ratio);

} // namespace ViewGeometry

/*
 * Fits view sizes to whole device pixels and to the largest buffer.
 */
#include "viewgeometry.h"

#include <QtMath>

#include <numeric>

namespace ViewGeometry {

QSize WholeInDevicePixels(QSize area, qreal ratio)
{
    // Fractional scales are 120ths (Wayland's fractional-scale protocol).
    const int scale = qRound(ratio * 120);
    // At ratio 1.25 the scale is 150 and the gcd 30, so the step is 4: 4 logical pixels make 5
    // device pixels.
    const int step = scale > 0 ? 120 / std::gcd(scale, 120) : 1;
    if (step - 1 > MaxUnevenPixels)
        return area;
    return QSize(area.width() - area.width() % step, area.height() - area.height() % step);
}

QSize DrawableSize(QSize maxBuffer, qreal ratio)
{
    if (maxBuffer.isEmpty() || ratio <= 0)
        return QSize(Unbounded, Unbounded);
    return QSize(int(maxBuffer.width() / ratio), int(maxBuffer.height() / ratio));
}

} // namespace ViewGeometry

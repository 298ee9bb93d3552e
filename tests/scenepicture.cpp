/*
 * Lets tests judge a rendered picture by exact colour instead of by eye. A shared mask-and-compare
 * test decides which pixels belong to a colour; on top of it come a bounding box, a pixel count
 * and a flood fill that yields the centre of each patch. Those centres can then be reduced to the
 * separate columns or rows they lie in.
 */
#include "scenepicture.h"

#include <QVector>

#include <algorithm>

namespace ScenePicture {

// The mask drops the alpha byte, so only red, green and blue have to match, and they must match
// exactly.
static bool isColour(const QImage &image, int x, int y, QRgb rgb)
{
    return (image.pixel(x, y) & 0xffffff) == (rgb & 0xffffff);
}

QRect boundsOf(const QImage &image, const QColor &colour)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (isColour(image, x, y, colour.rgb()))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

int countOf(const QImage &image, const QColor &colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += isColour(image, x, y, colour.rgb());
    return count;
}

int differingPixels(const QImage &a, const QImage &b)
{
    // Whole pixels are compared here, alpha included. The loops run over the size of a, so b must
    // be at least as large.
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

QList<QPointF> blobCentres(const QImage &image, const QColor &colour)
{
    const int width = image.width();
    QVector<bool> seen(width * image.height(), false);
    QList<QPointF> centres;
    for (int y0 = 0; y0 < image.height(); ++y0) {
        for (int x0 = 0; x0 < width; ++x0) {
            if (seen[y0 * width + x0] || !isColour(image, x0, y0, colour.rgb()))
                continue;
            QList<QPoint> stack = {QPoint(x0, y0)};
            // Marked when pushed, not when popped, so a pixel reached from two neighbours is
            // summed only once.
            seen[y0 * width + x0] = true;
            double sumX = 0, sumY = 0;
            int members = 0;
            while (!stack.isEmpty()) {
                const QPoint p = stack.takeLast();
                sumX += p.x();
                sumY += p.y();
                ++members;
                for (const QPoint &n : {p + QPoint(1, 0), p - QPoint(1, 0), p + QPoint(0, 1),
                                        p - QPoint(0, 1)}) {
                    // The bounds test comes first because seen has no entry for a point outside
                    // the picture.
                    if (!image.rect().contains(n) || seen[n.y() * width + n.x()]
                        || !isColour(image, n.x(), n.y(), colour.rgb()))
                        continue;
                    seen[n.y() * width + n.x()] = true;
                    stack.append(n);
                }
            }
            centres.append(QPointF(sumX / members, sumY / members));
        }
    }
    std::sort(centres.begin(), centres.end(), [](const QPointF &a, const QPointF &b) {
        return a.x() != b.x() ? a.x() < b.x() : a.y() < b.y();
    });
    return centres;
}

QList<double> distinct(const QList<QPointF> &centres, bool xCoordinate, double tolerance)
{
    QList<double> values;
    for (const QPointF &c : centres)
        values.append(xCoordinate ? c.x() : c.y());
    std::sort(values.begin(), values.end());
    QList<double> result;
    // Compared with the last value kept, not the previous one: with tolerance 1, the values 1.0,
    // 1.8 and 2.6 give 1.0 and 2.6.
    for (double v : values)
        if (result.isEmpty() || v - result.last() > tolerance)
            result.append(v);
    return result;
}

} // namespace ScenePicture

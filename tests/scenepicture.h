#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRect>

// Measurements on a picture of the scene, in the picture's own pixels.
namespace ScenePicture {

inline const QColor Background = QColor(50, 50, 100);
inline const QColor Red = QColor(255, 0, 0);
inline const QColor Green = QColor(0, 255, 0);
inline const QColor Blue = QColor(0, 0, 255);
// Black points come out mid-grey: colour material copies the white current colour into
// the ambient material when it is enabled.
inline const QColor Point = QColor(153, 153, 153);

// Smallest rectangle holding every pixel of that colour; null when there is none.
QRect boundsOf(const QImage &image, const QColor &colour);
int countOf(const QImage &image, const QColor &colour);
// Pixels that differ between two pictures of the same size.
int differingPixels(const QImage &a, const QImage &b);
// Centres of the 4-connected groups of pixels of that colour, sorted by x, then y.
QList<QPointF> blobCentres(const QImage &image, const QColor &colour);
// The distinct values of one coordinate of the centres, closer ones than tolerance merged.
QList<double> distinct(const QList<QPointF> &centres, bool xCoordinate, double tolerance = 1.0);

} // namespace ScenePicture

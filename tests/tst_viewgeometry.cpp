// The view's size in the window, without a display: whole in device pixels at the
// scales a compositor gives, and within the driver's largest buffer.
#include "viewgeometry.h"

#include <QTest>

using ViewGeometry::Unbounded;

class TestViewGeometry : public QObject
{
    Q_OBJECT

private slots:
    void wholeInDevicePixels_data();
    void wholeInDevicePixels();
    void drawableSize_data();
    void drawableSize();
};

void TestViewGeometry::wholeInDevicePixels_data()
{
    QTest::addColumn<QSize>("area");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QSize>("expected");

    QTest::newRow("100 %") << QSize(1001, 401) << 1.0 << QSize(1001, 401);
    QTest::newRow("200 %") << QSize(1001, 401) << 2.0 << QSize(1001, 401);
    QTest::newRow("300 %") << QSize(1001, 401) << 3.0 << QSize(1001, 401);
    // 3 device pixels to 2 logical ones.
    QTest::newRow("150 %, odd") << QSize(1001, 401) << 1.5 << QSize(1000, 400);
    QTest::newRow("150 %, even") << QSize(1000, 400) << 1.5 << QSize(1000, 400);
    // 4 device pixels to 3 logical ones.
    QTest::newRow("133 %") << QSize(1000, 400) << 4.0 / 3 << QSize(999, 399);
    // 5 to 4: the widest strip allowed.
    QTest::newRow("125 %") << QSize(1003, 402) << 1.25 << QSize(1000, 400);
    QTest::newRow("175 %") << QSize(999, 399) << 1.75 << QSize(996, 396);
    // 6 to 5 would leave up to 4 pixels: the area stays.
    QTest::newRow("120 %") << QSize(1004, 403) << 1.2 << QSize(1004, 403);
    QTest::newRow("7 / 120ths") << QSize(1000, 400) << 7.0 / 120 << QSize(1000, 400);
    QTest::newRow("no ratio yet") << QSize(1001, 401) << 0.0 << QSize(1001, 401);
    QTest::newRow("smaller than a step") << QSize(1, 1) << 1.25 << QSize(0, 0);
    QTest::newRow("empty") << QSize(0, 0) << 1.5 << QSize(0, 0);
}

void TestViewGeometry::wholeInDevicePixels()
{
    QFETCH(QSize, area);
    QFETCH(qreal, ratio);
    QFETCH(QSize, expected);
    const QSize view = ViewGeometry::WholeInDevicePixels(area, ratio);
    QCOMPARE(view, expected);
    // Whole in device pixels wherever it changed anything, by no more than the strip.
    if (view == area)
        return;
    for (const qreal device : {view.width() * ratio, view.height() * ratio})
        QVERIFY2(qAbs(device - qRound(device)) < 1e-3, qPrintable(QString::number(device)));
    QVERIFY(area.width() - view.width() <= ViewGeometry::MaxUnevenPixels);
    QVERIFY(area.height() - view.height() <= ViewGeometry::MaxUnevenPixels);
}

void TestViewGeometry::drawableSize_data()
{
    QTest::addColumn<QSize>("maxBuffer");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QSize>("expected");

    QTest::newRow("llvmpipe, 100 %") << QSize(16384, 16384) << 1.0 << QSize(16384, 16384);
    QTest::newRow("llvmpipe, 200 %") << QSize(16384, 16384) << 2.0 << QSize(8192, 8192);
    // Rounded down: the buffer of the size given fits.
    QTest::newRow("llvmpipe, 150 %") << QSize(16384, 16384) << 1.5 << QSize(10922, 10922);
    QTest::newRow("wider than high") << QSize(8192, 4096) << 1.25 << QSize(6553, 3276);
    QTest::newRow("below 100 %") << QSize(4096, 4096) << 0.5 << QSize(8192, 8192);
    QTest::newRow("driver unknown") << QSize() << 1.0 << QSize(Unbounded, Unbounded);
    QTest::newRow("driver says nothing") << QSize(0, 0) << 1.0 << QSize(Unbounded, Unbounded);
    QTest::newRow("no ratio yet") << QSize(16384, 16384) << 0.0 << QSize(Unbounded, Unbounded);
}

void TestViewGeometry::drawableSize()
{
    QFETCH(QSize, maxBuffer);
    QFETCH(qreal, ratio);
    QFETCH(QSize, expected);
    QCOMPARE(ViewGeometry::DrawableSize(maxBuffer, ratio), expected);
}

QTEST_GUILESS_MAIN(TestViewGeometry)
#include "tst_viewgeometry.moc"

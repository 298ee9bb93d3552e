// The arithmetic of a six-axis cap's motion, without a display: the distance is the
// deflection beyond the dead zone times the time held, by the events' own periods, the
// same at any event rate; between events the last deflection goes on by the program's
// clock, and the next event's period makes it good.
#include "spacemotion.h"

#include <QTest>

Q_DECLARE_METATYPE(SpaceMotion::Deflection)

namespace {

constexpr int ViewHeight = 400;
constexpr int TickMs = 25;

// The sum of the steps taken, in the steps' own units.
using Moved = SpaceMotion::Steps;

void add(Moved *moved, const SpaceMotion::Steps &steps)
{
    moved->turnX += steps.turnX;
    moved->turnY += steps.turnY;
    moved->turnZ += steps.turnZ;
    moved->pan += steps.pan;
    moved->zoomLog += steps.zoomLog;
}

SpaceMotion::Deflection axis(int index, int value)
{
    SpaceMotion::Deflection deflection{};
    deflection[size_t(index)] = value;
    return deflection;
}

// The cap held at deflection for durationMs, reported rate times a second, then released;
// the view takes the steps at every tick of its timer and after every event. The events
// reach the program lateMs after the daemon sent them, each one later by its index times
// lagMs, as a loaded machine delivers them.
Moved hold(const SpaceMotion::Deflection &deflection, int rate, int durationMs, int lagMs = 0)
{
    SpaceMotion motion;
    Moved moved;
    const int events = rate * durationMs / 1000;
    qint64 sentAt = 0;
    qint64 now = 0;
    auto tickUntil = [&](qint64 until) {
        for (qint64 tick = (now / TickMs + 1) * TickMs; tick < until; tick += TickMs)
            add(&moved, motion.Take(tick, ViewHeight));
        now = until;
    };
    for (int event = 0; event <= events; ++event) {
        // Whole milliseconds that add up to the duration exactly, as the daemon's do.
        const qint64 next = qint64(event) * durationMs / events;
        const qint64 period = event == 0 ? 60000 : next - sentAt;
        sentAt = next;
        tickUntil(sentAt + qint64(event) * lagMs);
        motion.Deflect(event == events ? SpaceMotion::Deflection{} : deflection, period, now);
        add(&moved, motion.Take(now, ViewHeight));
    }
    return moved;
}

} // namespace

class TestSpaceMotion : public QObject
{
    Q_OBJECT

private slots:
    void heldForASecond_data();
    void heldForASecond();
    void deadZone_data();
    void deadZone();
    void heldWithoutEventsGoesOnUntilReleased();
    void periodBeyondWhatTheProgramSawIsCut();
    void stopDropsWhatIsPending();
    void firstEventFromRestMovesNothing();
};

void TestSpaceMotion::heldForASecond_data()
{
    QTest::addColumn<SpaceMotion::Deflection>("deflection");
    QTest::addColumn<int>("lagMs");
    QTest::addColumn<int>("turnX");
    QTest::addColumn<int>("turnY");
    QTest::addColumn<int>("turnZ");
    QTest::addColumn<QPoint>("pan");
    QTest::addColumn<double>("zoomLog");
    // 175 beyond the dead zone is half of full deflection: a quarter turn, half the view's
    // height, a zoom by the square root of 2.
    const int half = SpaceMotion::DeadZone + 175;
    const double halfZoom = SpaceMotion::ZoomLogPerSecond / 2;
    struct Row {
        const char *name;
        int index;
        int value;
        int turnX, turnY, turnZ;
        QPoint pan;
        double zoomLog;
    };
    const Row rows[] = {
        {"tip top towards you", 3, half, -1440, 0, 0, {}, 0},
        {"tip top away", 3, -half, 1440, 0, 0, {}, 0},
        {"twist", 4, half, 0, 1440, 0, {}, 0},
        {"roll", 5, -half, 0, 0, -1440, {}, 0},
        {"push right", 0, half, 0, 0, 0, {200, 0}, 0},
        {"pull up", 1, half, 0, 0, 0, {0, -200}, 0},
        {"push away zooms out", 2, half, 0, 0, 0, {}, -halfZoom},
        {"pull towards you zooms in", 2, -half, 0, 0, 0, {}, halfZoom},
        {"full twist", 4, SpaceMotion::FullDeflection + SpaceMotion::DeadZone, 0, 2880, 0, {}, 0},
    };
    for (const Row &row : rows) {
        for (int lag : {0, 3}) {
            QTest::addRow("%s%s", row.name, lag ? ", events late" : "")
                << axis(row.index, row.value) << lag << row.turnX << row.turnY << row.turnZ
                << row.pan << row.zoomLog;
        }
    }
}

void TestSpaceMotion::heldForASecond()
{
    QFETCH(SpaceMotion::Deflection, deflection);
    QFETCH(int, lagMs);
    QFETCH(int, turnX);
    QFETCH(int, turnY);
    QFETCH(int, turnZ);
    QFETCH(QPoint, pan);
    QFETCH(double, zoomLog);
    for (int rate : {60, 125, 250}) {
        const Moved moved = hold(deflection, rate, 1000, lagMs);
        QCOMPARE(moved.turnX, turnX);
        QCOMPARE(moved.turnY, turnY);
        QCOMPARE(moved.turnZ, turnZ);
        QCOMPARE(moved.pan, pan);
        QVERIFY2(qAbs(moved.zoomLog - zoomLog) < 1e-12, qPrintable(QString::number(moved.zoomLog)));
    }
}

void TestSpaceMotion::deadZone_data()
{
    QTest::addColumn<int>("deflection");
    QTest::addColumn<int>("beyond");
    QTest::newRow("rest") << 0 << 0;
    QTest::newRow("drift") << 15 << 0;
    QTest::newRow("drift back") << -15 << 0;
    QTest::newRow("last inside") << SpaceMotion::DeadZone - 1 << 0;
    QTest::newRow("edge") << SpaceMotion::DeadZone << 0;
    QTest::newRow("just beyond") << SpaceMotion::DeadZone + 1 << 1;
    QTest::newRow("just beyond, back") << -SpaceMotion::DeadZone - 1 << -1;
    QTest::newRow("full") << SpaceMotion::FullDeflection << SpaceMotion::FullDeflection - SpaceMotion::DeadZone;
}

void TestSpaceMotion::deadZone()
{
    QFETCH(int, deflection);
    QFETCH(int, beyond);
    QCOMPARE(SpaceMotion::Beyond(deflection), beyond);
    // Held for ten seconds on every axis at once, the cap moves by what lies beyond.
    const Moved moved = hold({deflection, deflection, deflection, deflection, deflection, deflection},
                             125, 10000);
    const int turn = int(10.0 * beyond * SpaceMotion::TurnPerSecond / SpaceMotion::FullDeflection);
    QCOMPARE(moved.turnY, turn);
    QCOMPARE(moved.turnX, -turn);
    QCOMPARE(moved.pan.isNull(), beyond == 0);
    QCOMPARE(moved.zoomLog == 0, beyond == 0);
}

void TestSpaceMotion::heldWithoutEventsGoesOnUntilReleased()
{
    const int half = SpaceMotion::DeadZone + 175;
    SpaceMotion motion;
    motion.Deflect(axis(4, half), 60000, 0);
    int turned = 0;
    for (qint64 tick = TickMs; tick <= 500; tick += TickMs) {
        turned += motion.Take(tick, ViewHeight).turnY;
        // A quarter turn a second, by the program's clock, while no event comes.
        QCOMPARE(turned, int(tick * 1440 / 1000));
        QVERIFY(motion.IsMoving());
    }
    // Released after 505 ms by the daemon's clock, seen at 510 ms by the program's: the
    // daemon's count.
    motion.Deflect({}, 505, 510);
    turned += motion.Take(510, ViewHeight).turnY;
    QCOMPARE(turned, 505 * 1440 / 1000);
    QVERIFY(!motion.IsMoving());
    QVERIFY(motion.Take(2000, ViewHeight).IsEmpty());
}

void TestSpaceMotion::periodBeyondWhatTheProgramSawIsCut()
{
    const int half = SpaceMotion::DeadZone + 175;
    SpaceMotion motion;
    // The first event read 300 ms late, then a second of events at 62.5 a second read
    // by 1000 ms, together at the end: each keeps its period.
    motion.Deflect(axis(4, half), 60000, 300);
    int turned = 0;
    for (int event = 1; event <= 62; ++event)
        motion.Deflect(axis(4, half), 16, event < 62 ? 300 + event * 10 : 1000);
    turned += motion.Take(1000, ViewHeight).turnY;
    QCOMPARE(turned, 62 * 16 * 1440 / 1000);
    // The daemon's clock jumped by an hour: the program saw 100 ms since the event
    // before, and counts that and the slack.
    motion.Deflect({}, 3600 * 1000, 1100);
    turned += motion.Take(1100, ViewHeight).turnY;
    QCOMPARE(turned, (62 * 16 + 100 + SpaceMotion::PeriodSlackMs) * 1440 / 1000);
}

void TestSpaceMotion::stopDropsWhatIsPending()
{
    const int half = SpaceMotion::DeadZone + 175;
    SpaceMotion motion;
    motion.Deflect(axis(4, half), 60000, 0);
    motion.Deflect(axis(4, half), 100, 100);
    motion.Stop();
    QVERIFY(!motion.IsMoving());
    QVERIFY(motion.Take(200, ViewHeight).IsEmpty());
    // Nor does the time since count once the cap is reported again.
    motion.Deflect(axis(4, half), 300, 400);
    QVERIFY(motion.Take(400, ViewHeight).IsEmpty());
}

void TestSpaceMotion::firstEventFromRestMovesNothing()
{
    SpaceMotion motion;
    // The period of the first event is the time since the cap last moved, at rest.
    motion.Deflect(axis(0, 300), 60000, 1000);
    QVERIFY(motion.Take(1000, ViewHeight).IsEmpty());
    QVERIFY(motion.IsMoving());
}

QTEST_GUILESS_MAIN(TestSpaceMotion)
#include "tst_spacemotion.moc"

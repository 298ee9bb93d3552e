#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPoint>

// The touch scripts of the touch tests: frames of touches separated by "|", each touch "d"
// (down), "m" (move) or "u" (up), the finger's id and ":x,y" in the view, for "u" where
// the finger was if none is given: "d0:100,100 d1:200,100 | m1:210,100 | u0 u1". Keeps the
// fingers down from one frame, and one script, to the next.
class TouchScript
{
public:
    enum Action { Down, Move, Up };
    struct Touch
    {
        int id;
        QPoint at;
        Action action;
    };

    // The touches of one frame, in the order of their ids, as Qt delivers them; the
    // fingers down that it does not name are reported where they are, moved, as platforms
    // report them. Empty where a touch is not d, m or u.
    QList<Touch> frame(const QByteArray &text)
    {
        QMap<int, Touch> touches;
        for (auto finger = down.cbegin(); finger != down.cend(); ++finger)
            touches.insert(finger.key(), {finger.key(), finger.value(), Move});
        for (const QByteArray &token : text.simplified().split(' ')) {
            const int action = QByteArray("dmu").indexOf(token.left(1));
            if (token.isEmpty() || action < 0)
                return {};
            const QList<QByteArray> parts = token.mid(1).split(':');
            const int id = parts.at(0).toInt();
            const QList<QByteArray> xy = parts.value(1).split(',');
            const QPoint at = parts.size() > 1 ? QPoint(xy.at(0).toInt(), xy.value(1).toInt())
                                               : down.value(id);
            touches.insert(id, {id, at, Action(action)});
            if (action == Up)
                down.remove(id);
            else
                down.insert(id, at);
        }
        return touches.values();
    }

    bool isAnyDown() const { return !down.isEmpty(); }

    // The frame that lifts every finger down.
    QByteArray liftAll() const
    {
        QByteArray ups;
        for (int id : down.keys())
            ups += " u" + QByteArray::number(id);
        return ups;
    }

private:
    QMap<int, QPoint> down;
};

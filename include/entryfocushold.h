#pragma once

#include <QObject>
#include <QPointer>

class QAction;
class QMenu;
class QWidget;

// Keeps a widget out of the keyboard focus from the moment a menu entry that opens a box
// is chosen until the box opens. As the menu closes, Qt gives the focus back to the widget
// that had it (QMenuBar ending its keyboard navigation, QApplication closing the popup),
// before the entry's queued slot opens the box. A screen reader that has already found the
// box active then reads that widget and the box once more: Orca 48 looks for the active
// window as it handles the key, and its Qt script takes any focus event as the focus.
class EntryFocusHold : public QObject
{
    Q_OBJECT

public:
    EntryFocusHold(QMenu *menu, QAction *entry, QWidget *held);

    // The box opens: the widget may take the focus again once it closes.
    void Release();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool ChoosesEntry(QEvent *event) const;
    void Hold();

    QMenu *menu;
    QAction *entry;
    QPointer<QWidget> held;
    // The entry was triggered since the widget was held.
    bool chosen = false;
};

#include "entryfocushold.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QTimer>

EntryFocusHold::EntryFocusHold(QMenu *menu, QAction *entry, QWidget *held)
    : QObject(menu), menu(menu), entry(entry), held(held)
{
    menu->installEventFilter(this);
    connect(entry, &QAction::triggered, this, [this] { chosen = true; });
}

void EntryFocusHold::Release()
{
    chosen = false;
    if (held)
        held->setEnabled(true);
}

void EntryFocusHold::Hold()
{
    held->setEnabled(false);
    chosen = false;
    // Once the menu has handled the event: where it did not trigger the entry (a release
    // with no press in the menu), no box comes to release the widget.
    QTimer::singleShot(0, this, [this] {
        if (!chosen)
            Release();
    });
}

// The keys and the release that make QMenu trigger its active entry (QMenu::keyPressEvent,
// QMenu::mouseReleaseEvent).
bool EntryFocusHold::ChoosesEntry(QEvent *event) const
{
    if (event->type() == QEvent::MouseButtonRelease)
        return menu->actionAt(static_cast<QMouseEvent *>(event)->position().toPoint()) == entry;
    if (event->type() != QEvent::KeyPress || menu->activeAction() != entry)
        return false;
    switch (static_cast<QKeyEvent *>(event)->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Select:
        return true;
    case Qt::Key_Space:
        return menu->style()->styleHint(QStyle::SH_Menu_SpaceActivatesItem, nullptr, menu);
    default:
        return false;
    }
}

// Disabled, a widget takes no focus (QWidget::setFocus); it has none while the menu is open.
bool EntryFocusHold::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == menu && held && entry->isEnabled() && ChoosesEntry(event))
        Hold();
    return QObject::eventFilter(watched, event);
}

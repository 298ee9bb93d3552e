#include "entryfocushold.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>

EntryFocusHold::EntryFocusHold(QMenu *menu, QAction *entry, QWidget *held)
    : QObject(menu), menu(menu), entry(entry), held(held)
{
    menu->installEventFilter(this);
}

void EntryFocusHold::Release()
{
    if (held)
        held->setEnabled(true);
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
        held->setEnabled(false);
    return QObject::eventFilter(watched, event);
}

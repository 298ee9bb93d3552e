#include "accessibleview.h"

#include "objectgl.h"
#include "viewannouncer.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include <utility>

static const char ViewName[] = "3D view";
static const char ViewHelp[] =
    "Arrow keys turn the scene, Shift with the arrow keys pans it, plus and minus zoom. "
    "Control with F, E, L, R, T, B or I chooses the front, rear, left, right, top, bottom or "
    "isometric view.";

AccessibleView::AccessibleView(QWidget *container, ObjectOpenGL *view)
    : QAccessibleWidget(container, QAccessible::Canvas), view(view),
      announcer(new ViewAnnouncer(container, view, view->ShownView())), shown(view->ShownView())
{
    // The container widget is the context: these go with it, as does this interface.
    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, container,
                     [this](QWindow *window) { FocusWindowChanged(window); });
    QObject::connect(view, &QOpenGLWindow::frameSwapped, container, [this] { FrameShown(); });
}

void AccessibleView::Attach(QWidget *container, ObjectOpenGL *view)
{
    // A widget made while accessibility is active already has an interface, cached from
    // the events of its construction; the cache keeps the first one it is given.
    if (QAccessibleInterface *existing = QAccessible::queryAccessibleInterface(container))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
    QAccessible::registerAccessibleInterface(new AccessibleView(container, view));
}

QString AccessibleView::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name:
        return QString::fromLatin1(ViewName);
    case QAccessible::Description:
        return QString::fromLatin1(ViewHelp);
    default:
        return QAccessibleWidget::text(t);
    }
}

QAccessible::State AccessibleView::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.focusable = true;
    state.focused = state.focused || ViewHasFocus();
    return state;
}

void *AccessibleView::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
QAccessibleInterface *AccessibleView::Notification() const
{
    return announcer ? QAccessible::queryAccessibleInterface(announcer) : nullptr;
}

int AccessibleView::childCount() const
{
    return QAccessibleWidget::childCount() + (Notification() ? 1 : 0);
}

QAccessibleInterface *AccessibleView::child(int index) const
{
    const int own = QAccessibleWidget::childCount();
    return index == own ? Notification() : QAccessibleWidget::child(index);
}

int AccessibleView::indexOfChild(const QAccessibleInterface *child) const
{
    if (child && child == Notification())
        return QAccessibleWidget::childCount();
    return QAccessibleWidget::indexOfChild(child);
}
#endif

QString AccessibleView::text(int startOffset, int endOffset) const
{
    return ShownNow().mid(startOffset, endOffset - startOffset);
}

int AccessibleView::characterCount() const
{
    return int(ShownNow().size());
}

void AccessibleView::selection(int, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
}

QString AccessibleView::attributes(int, int *startOffset, int *endOffset) const
{
    *startOffset = 0;
    *endOffset = characterCount();
    return QString();
}

QString AccessibleView::ShownNow() const
{
    return view ? view->ShownView() : QString();
}

bool AccessibleView::ViewHasFocus() const
{
    return view && QGuiApplication::focusWindow() == view;
}

void AccessibleView::FocusWindowChanged(QWindow *window)
{
    if (!view || window != view)
        return;
    QAccessibleEvent focus(object(), QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}

// Reported once drawn, so that what is said is what the screen shows (a pan or zoom
// reaches the screen only with the next frame of the redraw timer), and once the event
// that drew it is handled: a preset view repaints once for each angle it sets.
void AccessibleView::FrameShown()
{
    // 40 frames a second: nothing to do while no assistive technology listens.
    if (!QAccessible::isActive() || std::exchange(reportPending, true))
        return;
    QTimer::singleShot(0, object(), [this] { ReportShown(); });
}

void AccessibleView::ReportShown()
{
    reportPending = false;
    if (!view)
        return;
    const QString now = view->ShownView();
    if (now != shown) {
        const QString old = std::exchange(shown, now);
        QAccessibleTextUpdateEvent update(object(), 0, old, shown);
        QAccessible::updateAccessibility(&update);
    }
    // Every frame: a change made while a button was held is told once it is released.
    if (announcer)
        announcer->Shows(shown);
}

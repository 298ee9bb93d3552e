#pragma once

#include <QAccessibleWidget>
#include <QPointer>
#include <QString>

class ObjectOpenGL;
class QWindow;
class ViewAnnouncer;

// The 3D view as assistive technology sees it: the view's window container, named,
// described and focusable, whose text says what the view shows. A QWindow inside a
// container is no widget: Qt's own interface for the container is an unnamed filler that
// never has the focus, since QApplication::focusWidget() is null while the view has the
// keyboard. This one takes the view's focus as its own and reports it.
class AccessibleView : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    // Makes this the container's interface, in place of any Qt made for it already.
    static void Attach(QWidget *container, ObjectOpenGL *view);

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    // After the container's own children: what the view last told (ViewAnnouncer).
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
#endif

    // The text: what the view shows, read only, without selection or caret.
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

private:
    AccessibleView(QWidget *container, ObjectOpenGL *view);

    QString ShownNow() const;
    bool ViewHasFocus() const;
    void FocusWindowChanged(QWindow *window);
    void FrameShown();
    void ReportShown();

#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    QAccessibleInterface *Notification() const;
#endif

    QPointer<ObjectOpenGL> view;
    // Tells a screen reader of a change, once it has settled; goes with the container.
    QPointer<ViewAnnouncer> announcer;
    // What the view showed in its last frame, as last reported to assistive technology.
    QString shown;
    bool reportPending = false;
};

#pragma once

#include <QMainWindow>

class EntryFocusHold;
class IconicWatch;
class QGridLayout;
class QKeySequence;
class ObjectOpenGL;

// The one window: the 3D view filling the central area, the menus, and the timer that
// repaints the view 40 times a second.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(QWidget *parent, int w, int h);
    ~MainWindow() override;

protected slots:
    void onTimer_UpdateDisplay();
    void handleAbout();

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildMenus();
    void BuildKeys();
    void LayOutView();
    void AddKey(const QKeySequence &keys, void (*action)(ObjectOpenGL *));
    void ReturnFocusToViewLater();
    void ReturnFocusToView();
    bool IsMenuBarKeyElsewhere(QObject *watched, QEvent *event) const;
    void WatchIconic();
    void FollowScreenScale();
    void RescaleView();
    void CommitAfterViewFrame();
#if QT_VERSION < QT_VERSION_CHECK(6, 9, 0)
    void ExposeView();
#endif

    QGridLayout *gridLayout = nullptr;
    QWidget *gridLayoutWidget = nullptr;
    QWidget *centralWidget = nullptr;
    ObjectOpenGL *Object_GL = nullptr;
    QWidget *Object_GL_Container = nullptr;
    IconicWatch *iconicWatch = nullptr;
    EntryFocusHold *aboutFocusHold = nullptr;
    // The scale of the window's screen at the last tick; 0 where the view does not follow
    // it (not on Wayland).
    qreal screenScale = 0;
    // The keyboard is to go back to the view once no menu or box holds it.
    bool FocusReturnPending = false;
#if QT_VERSION < QT_VERSION_CHECK(6, 9, 0)
    // This window has been exposed since it was last shown.
    bool exposedSinceShown = false;
#endif
};

#pragma once

#include <QMainWindow>

class EntryFocusHold;
class FocusReturn;
class HiddenWatch;
class QGridLayout;
class QKeySequence;
class ObjectOpenGL;
class WaylandSurface;

// The one window: the 3D view filling the central area, the menus, the keys, and the timer
// that repaints the view 40 times a second.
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
    void resizeEvent(QResizeEvent *event) override;

private:
    void BuildMenus();
    void BuildKeys();
    void LayOutView();
    void AddKey(const QKeySequence &keys, void (*action)(ObjectOpenGL *));

    QGridLayout *gridLayout = nullptr;
    QWidget *gridLayoutWidget = nullptr;
    QWidget *centralArea = nullptr;
    ObjectOpenGL *Object_GL = nullptr;
    QWidget *viewContainer = nullptr;
    FocusReturn *focusReturn = nullptr;
    EntryFocusHold *aboutFocusHold = nullptr;
    HiddenWatch *hiddenWatch = nullptr;
    WaylandSurface *waylandSurface = nullptr;
};

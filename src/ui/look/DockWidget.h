// A dock of the main window with a DockTitleBar; floating, it looks like the
// program's other frameless windows: bold title, title colours, a thin
// border and rounded corners.
#pragma once

#include "ui/look/DockTitleBar.h"

#include <QDockWidget>

class QFrame;


class DockWidget : public QDockWidget {
    Q_OBJECT
public:
    explicit DockWidget(QWidget* parent);

    // The window title and the title bar's label.
    void setTitle(const QString& title);
    DockTitleBar* dockTitleBar() const;
    // The bordered outline, present only while the dock floats.
    QFrame* floatingFrame() const { return frame; }

public slots:
    void topLevelChanged(bool floating);
    void titleBarButtonClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateFrame();

    QFrame* frame = nullptr;
    // The height limits while docked; floating raises both by 5.
    int dockedMinimumHeight = 0;
    int dockedMaximumHeight = QWIDGETSIZE_MAX;
};

// The main window's status-bar row: picture size and megapixels, zoom, and
// the colour under the cursor in percent per channel. GUI thread only.
#pragma once

#include <QColor>
#include <QWidget>

#include <memory>

namespace Ui {
class StatusBarPanel;
}

class StatusBarPanel : public QWidget {
    Q_OBJECT
public:
    explicit StatusBarPanel(QWidget* parent = nullptr);
    ~StatusBarPanel() override;

    void setDimensions(int width, int height);
    // 1.0 is 100 %.
    void setZoom(float scale);
    void setColor(const QColor& color);
    void clearColor();
    void clear();

private:
    void relayout();

    std::unique_ptr<Ui::StatusBarPanel> ui;
};

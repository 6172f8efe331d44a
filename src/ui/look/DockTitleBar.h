// The themed title bar of the main window's docks: the panel's name and one
// button that floats the panel or docks it again.
#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class DockTitleBar;
}
class PushButton;
class QLabel;

class DockTitleBar : public QWidget {
    Q_OBJECT
public:
    explicit DockTitleBar(QWidget* parent);
    ~DockTitleBar() override;

    void setTitle(const QString& title);
    void setBold(bool bold);
    // Floating: transparent band and the pin; docked: the gradient band and
    // the floating image.
    void setFloatingLook(bool floating);

    QLabel* titleLabel() const;
    PushButton* button() const;

signals:
    void buttonClicked();

public slots:
    void pushButtonClicked();

private:
    std::unique_ptr<Ui::DockTitleBar> form;
};

// The frameless dialog every dialog of the program is built on: the themed
// title band, rounded corners, a content area the subclass fills and a button
// bar of one of five fixed button sets. It tells which button closed it, lets
// a subclass veto closing and moves when its title band is dragged.
#pragma once

#include <QDialog>
#include <QPoint>

#include <memory>

namespace Ui {
class MSDialog;
}
class QPushButton;
class QScrollArea;

class MSDialog : public QDialog {
    Q_OBJECT
public:
    enum ButtonSet {
        CloseSet = 0,  // "Close"
        OkCancelSet = 1,  // "OK", "Cancel"
        YesNoSet = 2,  // "Yes", "No"
        YesNoCancelSet = 3,  // "Yes", "No", "Cancel" sharing the width
        DownloadSet = 4,  // "Download", "Remind later" at the left, "Skip" at the right
    };
    enum Result { Cancel = 0, OK = 1, Yes = 2, No = 3, Download = 4, RemindLater = 5, Skip = 6 };

    MSDialog(QWidget* parent, int buttonSet);
    ~MSDialog() override;

    // Runs the dialog modally and returns the Result of the button that
    // closed it; 0 for Escape or any close that chose nothing.
    int execute();

    QWidget* contentWidget() const { return content; }
    // Fixes the content area at its current size; subclasses call it once
    // their form is built.
    void fixContentSize();
    // The title band's text (not the window title).
    void setTitle(const QString& title);
    QString title() const;

    QPushButton* okButton() const;
    QPushButton* noButton() const;
    QPushButton* cancelButton() const;
    void enableOkButton();
    void disableOkButton();
    void hideOkButton();
    void hideButtonBar();

    int buttonSet() const { return set; }
    int result() const { return resultCode; }

signals:
    // Emitted by the cancel button of a dialog that is not modal; it closes
    // only when a receiver returns true.
    bool cancel();

public slots:
    virtual void on_cancelButton_clicked();
    void on_okButton_clicked();
    void on_noButton_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

    // Asked before a button or Escape closes the dialog, with 0 for Escape
    // and the cancel button, 1 for OK and 3 for the no button.
    virtual bool canClose(int buttonCode);

    // Ignores a close request from outside the program (Alt+F4, the
    // taskbar) and accepts the program's own: the closeEvent of dialogs only
    // their owner may close.
    static void acceptOnlyProgramClose(QCloseEvent* event);

    // Gives the buttons their final minimum sizes (done again at every show).
    void fitButtons();

    // The title band, for the title drag and the painted band.
    QWidget* titleWidget() const;

private:
    // A dialog taller or wider than the room the screen has: its content
    // scrolls, between the title band and the button bar.
    void fitContentInto(const QSize& room);
    void activateLayouts();

    std::unique_ptr<Ui::MSDialog> form;
    QWidget* content;
    QScrollArea* scroll = nullptr;
    QPoint dragOffset;
    bool dragging = false;
    int resultCode = Cancel;
    int set;
};

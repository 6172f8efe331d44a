// A kept dialog closed by a pointer's click on one of its buttons, then shown
// again with the pointer elsewhere. The windows hear of the pointer as on X
// without a window manager: the dialog entered, the pointer onto the button,
// press and release; once the dialog is hidden, its owner entered and nothing
// of the dialog left (the toolkit reports the window beneath a hidden modal
// window entered, then drops the server's leave). The offscreen platform
// would send that leave, so the windows are told here what X tells them.
#pragma once

#include "ModalScript.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPushButton>
#include <QWidget>
#include <QWindow>
#include <QtTest/QTest>

#include <functional>

// What the dialog's button bar paints.
struct BarLooks {
    QImage first;  // at the first showing, the pointer elsewhere
    QImage hovered;  // the pointer on the button, about to click
    QImage again;  // at the second showing, the pointer on the owner
};

// `run` shows the dialog, owned by `owner`, and returns once it is closed.
inline BarLooks clickToCloseAndShowAgain(QWidget& owner, QPushButton* button, const std::function<void()>& run)
{
    auto enter = [](QWindow* window, const QPoint& at) {
        QEnterEvent event(at, at, window->mapToGlobal(at));
        QCoreApplication::sendEvent(window, &event);
    };
    QWidget* bar = button->parentWidget();
    // A corner of the owner, away from the dialog centred over it.
    const QPoint onOwner(10, 10);
    BarLooks looks;
    {
        ModalScript script;
        script.then([&](MSDialog* d) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
            looks.first = bar->grab().toImage();
            enter(d->windowHandle(), QPoint(1, 1));
            const QPoint at = button->mapTo(d, button->rect().center());
            QTest::mouseMove(d->windowHandle(), at);
            EXPECT_TRUE(button->underMouse());
            looks.hovered = bar->grab().toImage();
            QTest::mouseClick(d->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        });
        run();
    }
    enter(owner.windowHandle(), onOwner);
    QTest::mouseMove(owner.windowHandle(), onOwner);
    ModalScript script;
    script.then([&](MSDialog* d) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
        EXPECT_FALSE(d->geometry().contains(owner.mapToGlobal(onOwner))) << "the pointer is to be elsewhere";
        looks.again = bar->grab().toImage();
        d->close();
    });
    run();
    return looks;
}

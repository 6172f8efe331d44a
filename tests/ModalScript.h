// Drives the modal dialogs a call opens, one scripted step per dialog shown:
// each step gets the dialog and must close it. What the boxes said is kept
// in `seen`. Steps left over when the call returns are a test failure.
#pragma once

#include "GuiTestSupport.h"
#include "ui/look/MSDialog.h"
#include "ui/look/MessageBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QtTest/QTest>
#include <QTimer>

#include <deque>
#include <functional>

class ModalScript {
public:
    using Step = std::function<void(MSDialog*)>;

    struct Seen {
        QString title;
        QString text; // a message box's message, a text dialog's line
    };

    ModalScript()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start();
    }
    ~ModalScript()
    {
        EXPECT_LE(steps.size(), optionalSteps) << steps.size() << " dialogs were expected but not shown";
    }

    ModalScript& then(Step step)
    {
        steps.push_back(std::move(step));
        return *this;
    }
    // A last dialog that may not come: work that either fits or is refused.
    ModalScript& thenIfShown(Step step)
    {
        steps.push_back(std::move(step));
        ++optionalSteps;
        return *this;
    }

    // Common steps.
    static Step press(const char* button)
    {
        return [button](MSDialog* d) { d->findChild<QPushButton*>(QLatin1String(button))->click(); };
    }
    static Step ok() { return press("okButton"); }
    // Takes the dialog from the screen (build/screenshots/<name>-<variant>.png), then Cancel.
    static Step screenshot(const char* name)
    {
        return [name](MSDialog* d) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
            spinFor(150);
            const QRect g = d->frameGeometry().adjusted(-4, -4, 4, 4);
            GuiTest::saveScreenshot(
                QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()),
                QLatin1String(name));
            d->cancelButton()->click();
        };
    }
    static Step cancel() { return press("cancelButton"); }
    // A text dialog: the line gets the text, then OK.
    static Step type(const QString& text)
    {
        return [text](MSDialog* d) {
            d->findChild<QLineEdit*>(QStringLiteral("lineEdit"))->setText(text);
            d->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
        };
    }

    std::vector<Seen> seen;

private:
    void poll()
    {
        auto* modal = qobject_cast<MSDialog*>(QApplication::activeModalWidget());
        // A busy dialog closes on its own when the task ends.
        if (!modal || !modal->isVisible() || modal->inherits("BusyDialog"))
            return;
        if (steps.empty()) {
            ADD_FAILURE() << "unexpected dialog \"" << qPrintable(modal->title()) << "\"";
            modal->close();
            return;
        }
        Seen s;
        s.title = modal->title();
        if (auto* box = qobject_cast<MessageBox*>(modal))
            s.text = box->messageLabel()->text();
        else if (auto* line = modal->findChild<QLineEdit*>(QStringLiteral("lineEdit")))
            s.text = line->selectedText();
        seen.push_back(s);
        Step step = std::move(steps.front());
        steps.pop_front();
        step(modal);
        if (modal->isVisible()) {
            ADD_FAILURE() << "a scripted step left \"" << qPrintable(s.title) << "\" open";
            modal->close();
        }
    }

    QTimer timer;
    std::deque<Step> steps;
    size_t optionalSteps = 0;
};

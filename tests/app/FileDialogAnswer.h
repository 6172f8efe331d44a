// Answers the modal file dialog a call shows: `answer` gets the dialog once
// it is on screen and must close it. A call that shows none leaves `answer`
// unused.
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <functional>

inline void answerFileDialog(const std::function<void()>& open, const std::function<void(QFileDialog*)>& answer)
{
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll.stop();
        answer(dialog);
    });
    poll.start();
    open();
}

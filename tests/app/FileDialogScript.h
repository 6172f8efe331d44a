// Answers Qt's file dialogs as a user would, for the window's tests.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMetaObject>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <vector>

// Chooses `path` in a file dialog as a user typing it would. Qt's selectFile
// leaves the name alone while its line has the keyboard, which a dialog
// shown a while ago may well have given it.
inline void typeFileName(QFileDialog* dialog, const QString& path)
{
    dialog->selectFile(path);
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(path);
}

// Answers Qt's file dialogs, one chosen path (and filter) per dialog, or the
// dialog accepted as it came up; what each showed when it came up is kept.
class FileDialogScript {
public:
    FileDialogScript()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start();
    }
    ~FileDialogScript() { EXPECT_TRUE(answers.empty()) << answers.size() << " file dialogs were not shown"; }
    FileDialogScript& choose(const QString& path, const QString& filter = QString())
    {
        answers.push_back({path, filter, false});
        return *this;
    }
    FileDialogScript& acceptAsShown()
    {
        answers.push_back({QString(), QString(), true});
        return *this;
    }
    struct Shown {
        QString file, filter;
    };
    QStringList titles;
    std::vector<Shown> shown;

private:
    struct Answer {
        QString path, filter;
        bool asShown;
    };
    void poll()
    {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        titles << dialog->windowTitle();
        shown.push_back({dialog->selectedFiles().value(0), dialog->selectedNameFilter()});
        if (answers.empty()) {
            dialog->reject();
            return;
        }
        const Answer answer = answers.front();
        answers.pop_front();
        if (answer.asShown) {
            QMetaObject::invokeMethod(dialog, "accept");
            return;
        }
        if (!answer.filter.isEmpty())
            dialog->selectNameFilter(answer.filter);
        if (answer.path.isEmpty()) {
            dialog->reject();
            return;
        }
        typeFileName(dialog, answer.path);
        QMetaObject::invokeMethod(dialog, "accept");
    }
    QTimer timer;
    std::deque<Answer> answers;
};

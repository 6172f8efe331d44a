// The console program's front end of the job: stage lines on standard output.
#pragma once

#include "app/CommandLine.h"
#include "console/ConsoleJob.h"

#include <QObject>

class ConsoleWindow : public QObject, private ConsoleJob::FrontEnd {
    Q_OBJECT
public:
    ConsoleWindow();

    // Starts the job, or prints why it cannot and ends the event loop with code 1.
    void start(const CommandLine& commandLine);
    // Prints the usage text and ends the event loop with code 0.
    void printUsage();
    // Cancels the job and waits for it; main thread only.
    void stop();

public slots:
    void aboutToQuit();

private:
    void write(const QByteArray& text) override;
    void succeeded() override;
    void finished(int code) override;

    ConsoleJob job;
};

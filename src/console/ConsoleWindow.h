// The console program's job: load, align, merge, tone map and save one
// exposure series, optionally open the result in an external editor, and
// report each stage as a line of the console with progress dots.
//
// Everything that prints runs on the main thread: the job thread posts its
// steps through the Dispatcher, so lines appear in posting order, and a 10 ms
// timer draws the dots from the current stage's progress value.
#pragma once

#include "app/CommandLine.h"
#include "console/ConsoleStages.h"

#include <QObject>

#include <atomic>
#include <thread>

class ConsoleWindow : public QObject {
    Q_OBJECT
public:
    ConsoleWindow();
    // Stops the job; the process ends if the job thread could not be joined.
    ~ConsoleWindow() override;

    // Copies the record, then starts the job, or prints why it cannot and
    // ends the event loop with code 1.
    void start(const CommandLine& commandLine);
    // Prints the usage text and ends the event loop with code 0.
    void printUsage();
    // Cancels the job and waits for it; main thread only.
    void stop();

public slots:
    void aboutToQuit();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    enum { kStageCount = 7, kFailedStage = 9 };

    void processJob(int jobGeneration);
    void printStage(int number, float* progress, const char* text);
    void printError();
    void printSuccess();
    void onMergeCompleted();

    CommandLine commandLine;
    ConsoleStages stages; // the loader, the engine and the merged picture
    std::thread jobThread;
    std::atomic<int> generation{0};
    float loadingProgress = 0.0f;
    float aligningProgress = 0.0f;
    float mergingProgress = 0.0f;
    float toneMappingProgress = 0.0f;
    float* stageProgress = nullptr;
    float* previousStageProgress = nullptr; // null: the previous line needs no closing dots
    int stageWidth[kStageCount] = {};
    int stageDots[kStageCount] = {};
    int stage = 0;
    int previousStage = 0;
    int timerId = 0;
};

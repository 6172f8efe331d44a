// The job both programs run for "-q": load, align, merge, tone map and save
// one exposure series (or load and save a project's picture), optionally open
// the result in an external editor, and report each stage as a line with
// progress dots that reach a fixed column.
//
// Everything the front end receives runs on the main thread: the job thread
// posts its steps through the Dispatcher, so lines arrive in posting order,
// and a 10 ms timer draws the dots from the current stage's progress value.
#pragma once

#include "app/CommandLine.h"
#include "console/ConsoleStages.h"

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <memory>
#include <thread>

class ConsoleJob : public QObject {
public:
    // What shows the job: the console or the command-line mode window.
    class FrontEnd {
    public:
        virtual ~FrontEnd() = default;
        // Text to append, lines ending in '\n'.
        virtual void write(const QByteArray& text) = 0;
        // After "[ERROR]" was written.
        virtual void failed() {}
        // The picture was saved and no external editor is to be started.
        virtual void succeeded() {}
        // Last: 0 after success, else the failed step's code (2 loading,
        // 3 aligning, 4 merging, 5 saving, 6 starting the editor).
        virtual void finished(int code) = 0;
        // Each timer tick: the current stage's progress (0..1).
        virtual void progress(float) {}
    };

    ConsoleJob(FrontEnd* frontEnd, int lineWidth);
    // Stops the job; the process ends if the job thread could not be joined.
    ~ConsoleJob() override;

    // Starts the job on its own thread; the record must be valid and name sources.
    void start(const CommandLine& commandLine);
    // Cancels the job and waits for it; main thread only.
    void stop();
    // Writes the dots the last stage line still lacks.
    void completeLastStage();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    enum { kStageCount = 7, kFailedStage = 9 };

    void processJob(int jobGeneration);
    void printStage(int number, float* progress, const char* text);
    void printError();
    void onMergeCompleted();

    FrontEnd* frontEnd;
    // Posted calls hold it weakly: a call that finds it gone does nothing.
    std::shared_ptr<char> token = std::make_shared<char>();
    const int lineWidth;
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

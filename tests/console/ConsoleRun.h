// Runs the built console program in a private folder, as a user would.
#pragma once

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

struct ProgramRun {
    QString out;
    QString err;
    int status = -1; // -1: crashed or timed out
};

class ConsoleProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        if (!QFileInfo(program()).isExecutable())
            GTEST_SKIP() << "console program not built: " << qPrintable(program());
    }

    static QString program() { return QStringLiteral(VUO_BINARY_DIR "/VUO-HDR"); }

    // A private home and temporary root keep presets and work folders inside the test's folder.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", folder.path());
        environment.insert("XDG_CONFIG_HOME", folder.filePath("config"));
        environment.insert("TMPDIR", folder.path());
        for (auto it = environmentOverrides.cbegin(); it != environmentOverrides.cend(); ++it)
            environment.insert(it.key(), it.value());
        for (const QString& name : environmentRemovals)
            environment.remove(name);
        return environment;
    }

    ProgramRun run(const QStringList& arguments, int timeoutMs = 60000)
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(folder.path());
        process.start(program(), arguments);
        ProgramRun result;
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "timed out: " << arguments.join(' ').toStdString();
            return result;
        }
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return result;
    }

    QTemporaryDir folder;
    QMap<QString, QString> environmentOverrides;  // on top of the private home and root
    QStringList environmentRemovals;
};

// A stage's text with dots up to column 72.
inline QString fullStage(const QString& text)
{
    return text + QString(72 - text.size(), '.');
}

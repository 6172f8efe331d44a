// An X server of a test's own (Xvfb): the windows a test shows there meet no
// other test's windows, focus or pointer, so the test may run beside the
// screenshot runs on the shared display.
#pragma once

#include "TestSupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// Asks a helper program to end, and makes it end.
inline void endProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
}

class PrivateXServer {
public:
    explicit PrivateXServer(const QString& screen = QStringLiteral("1920x1200x24"))
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            missing = QStringLiteral("needs Xvfb");
            return;
        }
        // The server picks a free display and writes its number once it accepts clients.
        server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                            QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server.waitForStarted() ||
            !spinUntil([&] { return server.canReadLine() || server.waitForReadyRead(100); }, 120000)) {
            missing = QStringLiteral("Xvfb did not start");
            return;
        }
        name = QLatin1Char(':') + QString::fromLatin1(server.readLine()).trimmed();
    }
    ~PrivateXServer() { endProcess(server); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    QString missing;  // why there is no server; empty when it runs
    QString name;     // the display, ":N"

private:
    QProcess server;
};

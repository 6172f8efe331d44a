// What the process writes to its standard error stream (file descriptor 2,
// where the programs' diagnostics and the libraries' words go) while a body
// runs.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <unistd.h>

inline QByteArray standardErrorOf(const std::function<void()>& body)
{
    QTemporaryDir dir;
    const QByteArray name = QFile::encodeName(dir.filePath(QStringLiteral("stderr")));
    std::fflush(stderr);
    const int saved = dup(2);
    FILE* capture = std::fopen(name.constData(), "w");
    if (saved < 0 || !capture || dup2(fileno(capture), 2) != 2) {
        if (capture)
            std::fclose(capture);
        if (saved >= 0)
            close(saved);
        return "cannot capture the standard error stream";
    }
    body();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(capture);
    QFile file(QString::fromLocal8Bit(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
}

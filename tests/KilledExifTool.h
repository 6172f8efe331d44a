// A stand-in for ExifTool that ends itself with SIGKILL, as the kernel's
// out-of-memory kill ends a process, on the runs whose first argument is
// `first` ("-q": the reads of a source's metadata and profile;
// "-overwrite_original": the write into a saved picture), and hands every
// other run to the real tool. For the program's roads without a control
// group: found first on PATH, or given to overrideExifToolProgram.
#pragma once

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QString>

// Writes the stand-in as "exiftool" into `folder`; its path, empty when it
// cannot be written.
inline QString writeKilledExifTool(const QString& folder, const QString& first)
{
    const QString real = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    const QString path = QDir(folder).filePath(QStringLiteral("exiftool"));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return QString();
    const QByteArray body = "#!/bin/sh\n"
                            "if [ \"$1\" = '" + first.toUtf8() + "' ]; then kill -KILL $$; fi\n" +
                            (real.isEmpty() ? QByteArray("exit 1\n") : "exec '" + QFile::encodeName(real) + "' \"$@\"\n");
    const bool written = script.write(body) == body.size();
    script.close();
    if (!written || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return QString();
    return path;
}

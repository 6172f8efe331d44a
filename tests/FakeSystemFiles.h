// A folder laid out as /proc and /sys of a process, for the readers that
// take such a root in place of the real one.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <map>
#include <string>

using SystemFiles = std::map<std::string, QByteArray>;

struct FakeSystemFiles {
    QTemporaryDir dir;
    explicit FakeSystemFiles(const SystemFiles& files)
    {
        for (const auto& [path, text] : files) {
            const QString name = dir.filePath(QString::fromStdString(path));
            QDir().mkpath(QFileInfo(name).path());
            QFile file(name);
            if (file.open(QIODevice::WriteOnly))
                file.write(text);
        }
    }
    QString root() const { return dir.path(); }
};

// Points the user's documents folder (and so the presets folder) of this
// test program at a temporary folder: no test may touch the real one.
#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// Gives HOME and XDG_CONFIG_HOME a fresh empty temporary folder; the previous
// values come back when the object is destroyed.
class TemporaryHome {
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    QString documentsPath() const;
    bool isValid() const { return folder_ && folder_->isValid(); }

private:
    std::unique_ptr<QTemporaryDir> folder_;
    QByteArray oldHome_, oldConfig_;
    bool hadHome_, hadConfig_;
};

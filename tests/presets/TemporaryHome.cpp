/*
 * Points HOME at a new temporary folder and XDG_CONFIG_HOME at its .config subfolder for the
 * object's lifetime, so Qt's documents location resolves inside it; the destructor puts back each
 * old value, or unsets a variable that was unset before.
 */
#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <QStandardPaths>

TemporaryHome::TemporaryHome()
    : folder_(std::make_unique<QTemporaryDir>()),
      oldHome_(qgetenv("HOME")),
      oldConfig_(qgetenv("XDG_CONFIG_HOME")),
      hadHome_(qEnvironmentVariableIsSet("HOME")),
      hadConfig_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
{
    qputenv("HOME", folder_->path().toLocal8Bit());
    // Without a user-dirs file there, the documents folder is HOME/Documents.
    qputenv("XDG_CONFIG_HOME", (folder_->path() + QStringLiteral("/.config")).toLocal8Bit());
}

TemporaryHome::~TemporaryHome()
{
    if (hadHome_)
        qputenv("HOME", oldHome_);
    else
        qunsetenv("HOME");
    if (hadConfig_)
        qputenv("XDG_CONFIG_HOME", oldConfig_);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

QString TemporaryHome::documentsPath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// Helpers shared by the test programs.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QString>

// Path of a file under the shared test-data folder.
inline QString testDataPath(const QString& relative)
{
    return QDir(QStringLiteral(VUO_TEST_DATA_DIR)).filePath(relative);
}

// Skips the current test when a shared test-data file is absent.
#define REQUIRE_TEST_DATA(relative)                                                          \
    do {                                                                                     \
        if (!QFileInfo::exists(testDataPath(relative)))                                      \
            GTEST_SKIP() << "test data not available: " << qPrintable(testDataPath(relative)); \
    } while (0)

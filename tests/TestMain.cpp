#include <gtest/gtest.h>

#include "imagefiles/IccProfile.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    // The programs load the built-in profiles beside themselves at start; the
    // test programs take them from the build folder.
    loadBuiltInIccProfiles(QStringLiteral(VUO_BINARY_DIR "/iccprofiles"));
    return RUN_ALL_TESTS();
}

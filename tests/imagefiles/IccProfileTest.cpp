#include "imagefiles/IccProfile.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>

namespace {

TEST(IccProfile, BuiltInsLoadWithTheirKinds)
{
    struct Case {
        const IccProfile& record;
        int kind;
        const char* file;
    };
    for (const Case& c : {Case{srgbProfile(), IccProfile::Srgb, "sRGB.icc"},
                          Case{adobeRgbProfile(), IccProfile::AdobeRgb, "AdobeRGB.icc"},
                          Case{proPhotoProfile(), IccProfile::ProPhoto, "ProPhoto.icc"}}) {
        EXPECT_EQ(c.record.kind, c.kind) << c.file;
        EXPECT_FALSE(c.record.isNull()) << c.file;
        EXPECT_TRUE(c.record.isValid()) << c.file;
        EXPECT_TRUE(c.record.fileName.endsWith(QLatin1String(c.file))) << c.file;
        EXPECT_FALSE(c.record.name.isEmpty()) << c.file;
    }
    EXPECT_NE(srgbProfile().data, adobeRgbProfile().data);
}

TEST(IccProfile, StreamFormRoundTripsAndKeepsFileName)
{
    IccProfile written = adobeRgbProfile();
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(17);
        out.setByteOrder(QDataStream::BigEndian);
        out << written;
    }
    // version 1, then the name, the kind and the data in Qt's own forms.
    EXPECT_EQ(bytes.left(4), QByteArray("\0\0\0\1", 4));

    IccProfile read;
    read.fileName = QStringLiteral("kept.icc");
    QDataStream in(bytes);
    in.setVersion(17);
    in >> read;
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_EQ(read.name, written.name);
    EXPECT_EQ(read.kind, IccProfile::AdobeRgb);
    EXPECT_EQ(read.data, written.data);
    EXPECT_EQ(read.fileName, QStringLiteral("kept.icc"));

    // Written again, the bytes are the same.
    QByteArray again;
    {
        QDataStream out(&again, QIODevice::WriteOnly);
        out.setVersion(17);
        out << read;
    }
    EXPECT_EQ(again, bytes);
}

} // namespace

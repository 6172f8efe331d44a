// Library diagnostics kept off the console: the scoped Qt message filter
// around Qt's image reader, and the libpng check before it, which must pass
// every whole PNG.
#include "imagefiles/LibraryMessages.h"
#include "imagefiles/PngCheck.h"

#include "image/Image.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QStringList>
#include <QTemporaryDir>

#include <mutex>
#include <thread>

namespace {

std::mutex recordedMutex;
QStringList recordedMessages;

void recordQtMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    std::lock_guard<std::mutex> lock(recordedMutex);
    recordedMessages << message;
}

QStringList takeRecordedMessages()
{
    std::lock_guard<std::mutex> lock(recordedMutex);
    const QStringList messages = recordedMessages;
    recordedMessages.clear();
    return messages;
}

} // namespace

// Inside a scope only that thread's messages are dropped; another thread's,
// and the same thread's afterwards, reach the handler installed before,
// which is back in place when the last scope ends.
TEST(QuietLibraryMessages, DropsOnlyTheScopesOwnThreadsMessages)
{
    const QtMessageHandler before = qInstallMessageHandler(recordQtMessage);
    takeRecordedMessages();
    {
        QuietLibraryMessages quiet;
        qWarning("libpng error: dropped");
        {
            QuietLibraryMessages nested;
            qWarning("libpng warning: dropped too");
        }
        qWarning("still dropped");
        std::thread([] { qWarning("another thread's fault"); }).join();
    }
    qWarning("the program's own");
    EXPECT_EQ(takeRecordedMessages(), QStringList({"another thread's fault", "the program's own"}));
    EXPECT_EQ(qInstallMessageHandler(before), recordQtMessage);
}

// Qt writes a PNG of each layout its reader meets (palette, grey of 1, 8 and
// 16 bits, RGB, RGBA of 8 and 16 bits): each passes the check, and the loader
// gives Qt's own pixels, with no message.
TEST(PngCheck, WholePngsOfEveryLayoutLoadAsQtReadsThem)
{
    QTemporaryDir folder;
    QImage source(37, 23, QImage::Format_ARGB32);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixel(x, y, qRgba(x * 7, y * 11, (x * y) % 256, 255 - x * 3));
    const QImage::Format formats[] = {QImage::Format_Mono,      QImage::Format_Indexed8, QImage::Format_Grayscale8,
                                      QImage::Format_Grayscale16, QImage::Format_RGB32,  QImage::Format_ARGB32,
                                      QImage::Format_RGBA64};
    const QtMessageHandler before = qInstallMessageHandler(recordQtMessage);
    takeRecordedMessages();
    for (const QImage::Format format : formats) {
        SCOPED_TRACE(int(format));
        const QString path = folder.filePath(QStringLiteral("layout%1.png").arg(int(format)));
        ASSERT_TRUE(source.convertToFormat(format).save(path, "PNG"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        ASSERT_TRUE(looksLikePng(bytes));
        EXPECT_TRUE(pngReadsCleanly(bytes));

        const std::shared_ptr<Image> loaded = loadQtImage(path);
        ASSERT_EQ(loaded->width(), source.width()) << loaded->errorText.toStdString();
        const QImage qt = QImage(path).convertToFormat(QImage::Format_RGB32);
        const auto& rgb = static_cast<const ImageRgb8&>(*loaded);
        int differing = 0;
        for (int y = 0; y < qt.height(); ++y)
            for (int x = 0; x < qt.width(); ++x) {
                const QRgb q = qt.pixel(x, y);
                const ColorRgb8& p = rgb.pixel(x, y);
                differing += p.r != qRed(q) || p.g != qGreen(q) || p.b != qBlue(q);
            }
        EXPECT_EQ(differing, 0);
    }
    EXPECT_EQ(takeRecordedMessages(), QStringList());
    qInstallMessageHandler(before);
    // Not PNG at all, or only its signature.
    EXPECT_FALSE(looksLikePng(QByteArray("\x89PNG", 4)));
    EXPECT_FALSE(pngReadsCleanly(QByteArray("\x89PNG\r\n\x1a\n", 8)));
}

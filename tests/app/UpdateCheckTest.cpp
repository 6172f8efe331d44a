// The update check against a local HTTP server: what is offered for a text,
// a cache file and its dates, what each button writes, and the silent cases.
#include "GuiTestSupport.h"
#include "ModalScript.h"

#include "app/MainWindow.h"
#include "app/UpdateDialog.h"
#include "ui/look/Settings.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBrowser>
#include <QTextStream>

namespace {

// Answers every request with one status and body.
class LocalServer {
public:
    LocalServer()
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    paths << QString::fromLatin1(request.split(' ').value(1));
                    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
    QTcpServer server;
    QByteArray status = "200 OK";
    QByteArray body;
    QStringList paths;
};

void writeCache(const QStringList& lines)
{
    const QString file = MainWindow::updateCacheFile();
    QFile::remove(file);
    if (lines.isEmpty())
        return;
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Text));
    f.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

QStringList readCache()
{
    QFile f(MainWindow::updateCacheFile());
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Runs one check and waits until the window has handled its reply, offer
// and answer included, however long the machine takes.
void runCheck(MainWindow& window)
{
    window.checkForUpdate();
    auto* manager = window.findChild<QNetworkAccessManager*>();
    ASSERT_TRUE(manager);
    bool handled = false;
    // Connected after the window's own handler: runs once that has returned.
    const QMetaObject::Connection done =
        QObject::connect(manager, &QNetworkAccessManager::finished, [&handled] { handled = true; });
    EXPECT_TRUE(spinUntil([&] { return handled; }, 60000));
    QObject::disconnect(done);
}

// Takes the web addresses the program would open in the system's browser.
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    BrowserStandIn()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    ~BrowserStandIn() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
    QList<QUrl> opened;

public slots:
    void open(const QUrl& address) { opened << address; }
};

} // namespace

TEST(UpdateCheck, OffersByTextCacheAndDateAndWritesTheChoice)
{
    LocalServer server;
    ASSERT_TRUE(server.server.isListening());
    Settings::setValue(QStringLiteral("updateServer"), server.address());
    // No browser may open in a test: only web addresses would.
    Settings::setValue(QStringLiteral("updateDownloadPage"), QStringLiteral("file:///nothing"));
    const QString past = QDateTime::currentDateTime().addDays(-2).toString(Qt::ISODate);
    const QString future = QDateTime::currentDateTime().addDays(1).toString(Qt::ISODate);
    const struct {
        const char* text;
        QStringList cache;
        const char* button; // nullptr: no offer
        const char* lastVersionAfter;
        int nextOfferAfter; // -1 past or now, +1 a day ahead, 0 not checked
    } rows[] = {
        {"VUO-HDR 2.8.0 is out", {}, "cancelButton", "2.8.0", -1},            // Skip
        {"VUO-HDR 2.8.0 is out", {"2.7.3", "2.8.0", past}, nullptr, nullptr, 0}, // skipped before
        {"<p>Version <b>2.9.1</b></p>", {"2.7.3", "2.8.0", past}, "noButton", "2.8.0", +1}, // Remind later
        {"VUO-HDR 2.9.1", {"2.7.3", "2.7.3", future}, nullptr, nullptr, 0},   // reminded within a day
        {"VUO-HDR 2.8.0", {"2.7.2", "2.8.0", future}, "closeButton", nullptr, 0}, // another program's cache
        {"VUO-HDR 2.10.0", {}, "cancelButton", "2.10.0", -1},                 // numbers, not text
        {"VUO-HDR 2.7.3", {}, nullptr, nullptr, 0},                           // the program's own version
        {"no version here", {}, nullptr, nullptr, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        writeCache(row.cache);
        server.body = row.text;
        MainWindow window;
        ModalScript boxes;
        if (row.button)
            boxes.then([&](MSDialog* d) {
                EXPECT_EQ(d->title(), QStringLiteral("Update information"));
                auto* update = qobject_cast<UpdateDialog*>(d);
                ASSERT_TRUE(update);
                EXPECT_TRUE(update->textBrowser()->toPlainText().contains(QStringLiteral("2.")));
                d->findChild<QPushButton*>(QLatin1String(row.button))->click();
            });
        runCheck(window);
        EXPECT_EQ(server.paths.last(), QStringLiteral("/files/version_wenda.txt"));
        EXPECT_EQ(boxes.seen.size(), row.button ? 1u : 0u);
        if (!row.button)
            continue;
        const QStringList cache = readCache();
        ASSERT_EQ(cache.size(), 3);
        EXPECT_EQ(cache[0], QStringLiteral("2.7.3"));
        if (row.lastVersionAfter) {
            EXPECT_EQ(cache[1], QLatin1String(row.lastVersionAfter));
        }
        const QDateTime next = QDateTime::fromString(cache[2], Qt::ISODate);
        ASSERT_TRUE(next.isValid());
        if (row.nextOfferAfter < 0) {
            EXPECT_LE(next, QDateTime::currentDateTime());
        }
        if (row.nextOfferAfter > 0) {
            EXPECT_GT(next, QDateTime::currentDateTime().addSecs(23 * 3600));
        }
    }
}

TEST(UpdateCheck, FailuresAndAnEmptyServerSettingStaySilent)
{
    LocalServer server;
    writeCache({});
    MainWindow window;

    // No server configured: no request at all.
    Settings::setValue(QStringLiteral("updateServer"), QString());
    window.checkForUpdate();
    spinFor(300);
    EXPECT_TRUE(server.paths.isEmpty());

    Settings::setValue(QStringLiteral("updateServer"), server.address());
    const struct {
        QByteArray status, body;
    } rows[] = {{"404 Not Found", "VUO-HDR 2.8.0"}, {"200 OK", QByteArray(70 * 1024, 'x') + " 2.8.0"}};
    for (const auto& row : rows) {
        server.status = row.status;
        server.body = row.body;
        ModalScript boxes;
        runCheck(window);
        EXPECT_TRUE(boxes.seen.empty());
    }
    // A refused connection.
    const QString address = server.address();
    server.server.close();
    Settings::setValue(QStringLiteral("updateServer"), address);
    ModalScript boxes;
    runCheck(window);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(readCache().isEmpty());
    Settings::remove(QStringLiteral("updateServer"));
}

// A server address with a path of its own keeps it for the version request
// and for the download page.
TEST(UpdateCheck, TheServersOwnPathServesTheTextAndTheDownload)
{
    LocalServer server;
    ASSERT_TRUE(server.server.isListening());
    Settings::setValue(QStringLiteral("updateServer"), server.address() + QStringLiteral("/mirror/"));
    Settings::remove(QStringLiteral("updateDownloadPage"));
    writeCache({});
    server.body = "VUO-HDR 2.8.0 is out";
    BrowserStandIn browser;
    MainWindow window;
    ModalScript boxes;
    boxes.then(ModalScript::ok()); // Download
    runCheck(window);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(server.paths.last(), QStringLiteral("/mirror/files/version_wenda.txt"));
    EXPECT_EQ(browser.opened, QList<QUrl>{QUrl(server.address() + QStringLiteral("/mirror/files/full/VUO-HDR_Wenda.exe"))});
    Settings::remove(QStringLiteral("updateServer"));
}

#include "UpdateCheckTest.moc"

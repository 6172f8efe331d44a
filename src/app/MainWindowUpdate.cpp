// Once per start: the server's version text, offered when it names a newer
// version and the offer is due; a small cache file keeps the decision.
// Nothing here ever reports a failure.
#include "app/MainWindow.h"
#include "app/UpdateDialog.h"
#include "ui/look/Settings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextStream>
#include <QVersionNumber>

namespace {

// Written as the cache file's first line; a cache written under any other version is ignored, so
// after an upgrade no version counts as skipped and the offer is due at once.
const QString programVersion = QStringLiteral("2.7.3");
// An announcement is a short text; anything larger is not one.
constexpr qint64 maxReplySize = 64 * 1024;

// A file under "files/" on the update server, below the server address's
// own path: "http://host/mirror" serves "http://host/mirror/files/...".
QUrl updateServerFile(const QUrl& server, const QString& file)
{
    QUrl address(server);
    QString path = server.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    address.setPath(path + QStringLiteral("/files/") + file);
    return address;
}

} // namespace

QString MainWindow::updateCacheFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/VUO-HDR/version_wenda.txt");
}

void MainWindow::checkForUpdate()
{
    const QString server = Settings::value(QStringLiteral("updateServer"), QString()).toString().trimmed();
    const QUrl base(server);
    const QString scheme = base.scheme().toLower();
    // An empty, invalid or non-web address ends the check silently, before any manager is made.
    if (server.isEmpty() || !base.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return;
    // The manager is made once and its finished signal connected once, so each reply reaches
    // downloadVersionFileFinished exactly once.
    if (!updateManager) {
        updateManager = new QNetworkAccessManager(this);
        connect(updateManager, &QNetworkAccessManager::finished, this, &MainWindow::downloadVersionFileFinished);
    }
    QNetworkReply* reply =
        updateManager->get(QNetworkRequest(updateServerFile(base, QStringLiteral("version_wenda.txt"))));
    // Aborting makes the reply finish with an error, which the finished handler returns on at its
    // first check.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maxReplySize)
            reply->abort();
    });
}

void MainWindow::downloadVersionFileFinished(QNetworkReply* reply)
{
    // Deleted later, so the reply stays usable through every return below.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError)
        return;
    // Reading one byte past the limit tells a body of exactly 65536 bytes from a larger one, which
    // reads as 65537.
    const QByteArray body = reply->read(maxReplySize + 1);
    if (body.size() > maxReplySize)
        return;

    QString lastVersion = programVersion;
    QDateTime nextOffer = QDateTime::currentDateTime().addDays(-1);
    QFile cache(updateCacheFile());
    // The cache holds three lines: program version, the last skipped version and the next offer
    // time. Without it the defaults stand; an unreadable time leaves nextOffer invalid, which
    // blocks the offer below.
    if (cache.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream in(&cache);
        if (in.readLine() == programVersion) {
            const QString line = in.readLine();
            if (!line.isEmpty()) {
                lastVersion = line;
                nextOffer = QDateTime::fromString(in.readLine(), Qt::ISODate);
            }
        }
        cache.close();
    }

    const QString text = QString::fromUtf8(body);
    // The first dotted triple wins: "Version 2.10.0 is out" gives "2.10.0".
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("\\d+\\.\\d+\\.\\d+")).match(text);
    if (!match.hasMatch())
        return;
    const QString offered = match.captured(0);
    // Numbers, not text: 2.10.0 is newer than 2.7.3.
    const QVersionNumber offeredNumber = QVersionNumber::fromString(offered);
    // With defaults, 2.10.0 is offered: newer than 2.7.3 and due since yesterday.
    if (offered == programVersion || !(QVersionNumber::fromString(lastVersion) < offeredNumber) ||
        !(nextOffer.isValid() && nextOffer < QDateTime::currentDateTime()))
        return;

    UpdateDialog dialog(text, this);
    switch (dialog.execute()) {
    case MSDialog::Download: {
        QString page = Settings::value(QStringLiteral("updateDownloadPage"), QString()).toString().trimmed();
        if (page.isEmpty()) {
            const QUrl server(Settings::value(QStringLiteral("updateServer"), QString()).toString().trimmed());
            // With no download page set, the installer under the server's "files/full/" folder is
            // opened.
            page = updateServerFile(server, QStringLiteral("full/VUO-HDR_Wenda.exe")).toString();
        }
        openWebAddress(QUrl(page));
        break;
    }
    case MSDialog::RemindLater:
        nextOffer = QDateTime::currentDateTime().addDays(1);
        break;
    // Only a version newer than the skipped one is offered again; it is due at once.
    case MSDialog::Skip:
        lastVersion = offered;
        nextOffer = QDateTime::currentDateTime();
        break;
    default:
        break;
    }
    // If the folder cannot be made, nothing is kept and the next start decides from the old cache
    // or the defaults.
    const QString folder = QFileInfo(cache.fileName()).absolutePath();
    if (!QDir().mkpath(folder))
        return;
    if (cache.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        QTextStream out(&cache);
        out << programVersion << '\n' << lastVersion << '\n' << nextOffer.toString(Qt::ISODate) << '\n';
    }
}

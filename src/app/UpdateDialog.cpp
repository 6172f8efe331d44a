/*
 * Builds the update dialog's content: a text browser inside the dialog's content widget shows the
 * announcement as HTML or as plain text, and each clicked link goes through openWebAddress, which
 * hands only valid http and https addresses to the desktop.
 */
#include "app/UpdateDialog.h"

#include <QDesktopServices>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

bool openWebAddress(const QUrl& address)
{
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    return QDesktopServices::openUrl(address);
}

UpdateDialog::UpdateDialog(const QString& text, QWidget* parent)
    : MSDialog(parent, DownloadSet)
{
    QWidget* form = contentWidget();
    form->setObjectName(QStringLiteral("UpdateDialog"));
    form->resize(440, 241);
    auto* layout = new QVBoxLayout(form);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setContentsMargins(6, 8, 6, 7);
    browser = new QTextBrowser(form);
    browser->setObjectName(QStringLiteral("textBrowser"));
    browser->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Links go through the same check as Download, never straight to the system.
    browser->setOpenLinks(false);
    connect(browser, &QTextBrowser::anchorClicked, this, [](const QUrl& link) { openWebAddress(link); });
    layout->addWidget(browser);
    if (Qt::mightBeRichText(text))
        browser->setHtml(text);
    else
        browser->setPlainText(text);
    fixContentSize();
    setTitle(tr("Update information"));
}

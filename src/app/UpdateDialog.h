// Offers a newer version: the server's announcement in a browser whose links
// work, with Download, Remind later and Skip.
#pragma once

#include "ui/look/MSDialog.h"

class QTextBrowser;

class UpdateDialog : public MSDialog {
    Q_OBJECT
public:
    UpdateDialog(const QString& text, QWidget* parent);
    QTextBrowser* textBrowser() const { return browser; }

private:
    QTextBrowser* browser = nullptr;
};

// Only web addresses leave the program: anything else a server names is refused.
bool openWebAddress(const QUrl& address);

// The GUI program's configuration: one INI file, "VUO-HDR/SettingsWenda.ini"
// in the user's configuration folder, reached only through the static
// operations below. The store is created on first use and lives until the
// process ends; QSettings writes changes back on its own schedule and at exit.
// GUI thread only.
#pragma once

#include <QList>
#include <QPair>
#include <QSettings>
#include <QString>
#include <QVariant>

class Settings : public QSettings {
    Q_OBJECT
public:
    // The settings version this program writes under "version" on every start.
    static constexpr int currentVersion = 2;

    // (code, display name)
    using Language = QPair<QString, QString>;

    static QVariant value(const QString& key, const QVariant& defaultValue);
    static void setValue(const QString& key, const QVariant& value);
    static bool contains(const QString& key);
    static void remove(const QString& key);
    // "version" as the file held it before this run wrote its own; 0 for a
    // first start, a file of an older release, or one that could not be read.
    static int previousVersion();
    // Installed interface languages, sorted by code; always holds "en".
    static const QList<Language>& languages();
    static Settings* instance();

    // Where the file lives (the folder need not exist yet).
    static QString filePath();
    // The "languages" folder beside the executable.
    static QString languagesFolder();
    // The languages of a folder's ".qm" files plus ("en", "English"), sorted
    // by code. A file's code is its lower-cased base name; its name is its
    // translation of "English" in the context "MainWindow", else the code.
    static QList<Language> readLanguages(const QString& folder);
    // The ".qm" file of a language code in the folder, its name compared
    // without regard to case ("PL.qm" for "pl"); empty when there is none.
    static QString languageFile(const QString& folder, const QString& code);

private:
    Settings();

    int previousVersion_ = 0;
    QList<Language> languages_;
};

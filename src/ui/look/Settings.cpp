/*
 * Keeps the program's settings in one INI store held by a single instance, and lists the interface
 * languages shipped as ".qm" files. Every static operation goes through instance(), so the
 * constructor's work runs once, at the first of them: recording the previous version, writing the
 * current one and reading the languages folder.
 */
#include "ui/look/Settings.h"

#include "imagefiles/ShippedFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTranslator>

#include <algorithm>

Settings::Settings()
    : QSettings(filePath(), QSettings::IniFormat)
{
    // Read before the next line overwrites it; otherwise previousVersion would always report
    // currentVersion.
    previousVersion_ = QSettings::value(QStringLiteral("version"), 0).toInt();
    QSettings::setValue(QStringLiteral("version"), currentVersion);
    languages_ = readLanguages(languagesFolder());
}

Settings* Settings::instance()
{
    // Function-local static: built at the first call and kept until the process exits.
    static Settings settings;
    return &settings;
}

QString Settings::filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/VUO-HDR/SettingsWenda.ini");
}

QString Settings::languagesFolder()
{
    return shippedFilePath(QStringLiteral("languages"));
}

QVariant Settings::value(const QString& key, const QVariant& defaultValue)
{
    // Qualified so it reaches QSettings' own member, which this class's static of the same name
    // hides.
    return instance()->QSettings::value(key, defaultValue);
}

void Settings::setValue(const QString& key, const QVariant& value)
{
    instance()->QSettings::setValue(key, value);
}

bool Settings::contains(const QString& key)
{
    return instance()->QSettings::contains(key);
}

void Settings::remove(const QString& key)
{
    instance()->QSettings::remove(key);
}

int Settings::previousVersion()
{
    return instance()->previousVersion_;
}

const QList<Settings::Language>& Settings::languages()
{
    return instance()->languages_;
}

QList<Settings::Language> Settings::readLanguages(const QString& folder)
{
    QList<Language> list;
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*.qm")}, QDir::Files, QDir::Name);
    for (const QFileInfo& file : files) {
        const QString code = file.completeBaseName().toLower();
        QString name;
        QTranslator translator;
        if (translator.load(file.absoluteFilePath()))
            name = translator.translate("MainWindow", "English");
        // A file that fails to load or lacks the text falls back to its code: "PL.qm" without a
        // translation gives ("pl", "pl").
        list.append({code, name.isEmpty() ? code : name});
    }
    // Also when an "en.qm" exists: the source texts are English.
    list.append({QStringLiteral("en"), QStringLiteral("English")});
    // Stable, so an "en" read from a file stays before the appended one; files de and pl give de,
    // pl, en, which sorts to de, en, pl.
    std::stable_sort(list.begin(), list.end(), [](const Language& a, const Language& b) {
        return a.first.toLower() < b.first.toLower();
    });
    return list;
}

QString Settings::languageFile(const QString& folder, const QString& code)
{
    const QString wanted = code.toLower() + QStringLiteral(".qm");
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*.qm")}, QDir::Files, QDir::Name);
    for (const QFileInfo& file : files)
        if (file.fileName().toLower() == wanted)
            return file.absoluteFilePath();
    return QString();
}

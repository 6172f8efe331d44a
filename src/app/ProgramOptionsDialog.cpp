/*
 * Builds the program options form in code, fills it from the stored settings and, once the dialog
 * closes, writes back only what the user changed. The constructor reads "language",
 * "Style/palette", "systemTempDirectory" and "tempDirectory" into both the controls and the
 * members, so the members hold the values as last stored. execute compares the language and theme
 * against what was shown at opening, and the temporary folder against the members. At most one
 * notice follows each close: the language notice, in the new language, comes first, and a refused
 * folder also stands in for the general restart notice.
 */
#include "app/ProgramOptionsDialog.h"
#include "app/FolderDialogs.h"

#include "imagefiles/TemporaryFolder.h"
#include "ui/look/ComboBox.h"
#include "ui/look/MSWindow.h"
#include "ui/look/MessageBox.h"
#include "ui/look/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTranslator>

namespace Ui {
// Widgets of a five-row grid: labels in column 0, a fixed gap in column 1 and controls in column
// 2, which alone stretches. The dialog reads and drives these pointers, while the widgets are
// children of the widget passed to setupUi.
class ProgramOptionsDialog {
public:
    QGridLayout* gridLayout;
    QLabel* label_2;
    ComboBox* language;
    QLabel* label;
    ComboBox* themeColor;
    QLabel* label_3;
    QRadioButton* systemDirectory;
    QRadioButton* userDirectory;
    QHBoxLayout* horizontalLayout_6;
    QLineEdit* tempDirectory;
    QPushButton* tempDirectoryButton;

    void setupUi(QWidget* widget)
    {
        widget->setObjectName(QStringLiteral("ProgramOptionsDialog"));
        widget->resize(400, 129);
        gridLayout = new QGridLayout(widget);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        gridLayout->setVerticalSpacing(0);
        // Minimum heights, row by row: language, theme, the two radio buttons, then the folder
        // field with its button.
        const int rowHeights[] = {24, 24, 19, 19, 24};
        for (int row = 0; row < 5; ++row)
            gridLayout->setRowMinimumHeight(row, rowHeights[row]);
        // Applied to all three labels, so each label's text sits one pixel higher than the control
        // beside it.
        const QString labelStyle = QStringLiteral("margin-top: -1px;");

        label_2 = new QLabel(widget);
        label_2->setObjectName(QStringLiteral("label_2"));
        label_2->setStyleSheet(labelStyle);
        gridLayout->addWidget(label_2, 0, 0);
        language = new ComboBox(widget);
        language->setObjectName(QStringLiteral("language"));
        language->setMaximumWidth(120);
        gridLayout->addWidget(language, 0, 2);

        label = new QLabel(widget);
        label->setObjectName(QStringLiteral("label"));
        label->setStyleSheet(labelStyle);
        gridLayout->addWidget(label, 1, 0);
        // The spacer sits in row 1 only, but it fixes the width of column 1 for every row.
        gridLayout->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum), 1, 1);
        themeColor = new ComboBox(widget);
        themeColor->setObjectName(QStringLiteral("themeColor"));
        themeColor->setMaximumWidth(120);
        gridLayout->addWidget(themeColor, 1, 2);

        label_3 = new QLabel(widget);
        label_3->setObjectName(QStringLiteral("label_3"));
        label_3->setStyleSheet(labelStyle);
        label_3->setMinimumHeight(20);
        gridLayout->addWidget(label_3, 2, 0);
        systemDirectory = new QRadioButton(widget);
        systemDirectory->setObjectName(QStringLiteral("systemDirectory"));
        systemDirectory->setMinimumHeight(18);
        gridLayout->addWidget(systemDirectory, 2, 2);
        userDirectory = new QRadioButton(widget);
        userDirectory->setObjectName(QStringLiteral("userDirectory"));
        gridLayout->addWidget(userDirectory, 3, 2);

        horizontalLayout_6 = new QHBoxLayout();
        horizontalLayout_6->setObjectName(QStringLiteral("horizontalLayout_6"));
        horizontalLayout_6->setSpacing(0);
        tempDirectory = new QLineEdit(widget);
        tempDirectory->setObjectName(QStringLiteral("tempDirectory"));
        // Read-only: the folder changes only through the button, which checks a folder before it
        // is shown here.
        tempDirectory->setReadOnly(true);
        horizontalLayout_6->addWidget(tempDirectory);
        tempDirectoryButton = new QPushButton(widget);
        tempDirectoryButton->setObjectName(QStringLiteral("tempDirectoryButton"));
        tempDirectoryButton->setMinimumSize(21, 20);
        tempDirectoryButton->setFocusPolicy(Qt::NoFocus);
        tempDirectoryButton->setStyleSheet(QStringLiteral("padding-left: 2px;"));
        horizontalLayout_6->addWidget(tempDirectoryButton);
        gridLayout->addLayout(horizontalLayout_6, 4, 2);
        gridLayout->setColumnStretch(2, 1);
        // The "..." caption is a fixed text and is never translated.
        retranslateUi();
    }

    void retranslateUi()
    {
        label_2->setText(QCoreApplication::translate("ProgramOptionsDialog", "Language"));
        label->setText(QCoreApplication::translate("ProgramOptionsDialog", "Theme color"));
        label_3->setText(QCoreApplication::translate("ProgramOptionsDialog", "TEMP directory"));
        systemDirectory->setText(QCoreApplication::translate("ProgramOptionsDialog", "System"));
        userDirectory->setText(QCoreApplication::translate("ProgramOptionsDialog", "User defined"));
        tempDirectoryButton->setText(QStringLiteral("..."));
    }
};
} // namespace Ui

namespace {

const char* const kLanguageNotice =
    QT_TRANSLATE_NOOP("MainWindow", "You must restart the application to change the language of the user interface.");
const char* const kRestartNotice = QT_TRANSLATE_NOOP("MainWindow", "You must restart the application to make changes.");

// The language notice as the newly chosen language says it.
QString languageNotice(const QString& code)
{
    // English is the source text, so no translation file is needed for it.
    if (code == QLatin1String("en"))
        return QString::fromLatin1(kLanguageNotice);
    // The translator is local and never installed, so the running interface keeps its language and
    // only this sentence is looked up in the chosen one.
    const QString file = Settings::languageFile(Settings::languagesFolder(), code);
    QTranslator translator;
    if (!file.isEmpty() && translator.load(file)) {
        const QString text = translator.translate("MainWindow", kLanguageNotice);
        if (!text.isEmpty())
            return text;
    }
    // With no file, or no entry for this sentence, the notice comes in the language the program
    // runs in now.
    return QCoreApplication::translate("MainWindow", kLanguageNotice);
}

} // namespace

ProgramOptionsDialog::ProgramOptionsDialog(QWidget* parent)
    : MSDialog(parent, CloseSet)
    , form(std::make_unique<Ui::ProgramOptionsDialog>())
{
    form->setupUi(contentWidget());
    // Fonts here run wider than the form was laid out for: never clip it.
    contentWidget()->resize(contentWidget()->size().expandedTo(contentWidget()->minimumSizeHint()));
    fixContentSize();
    setTitle(tr("Program options"));
    // The :: prefix is needed because, inside a member, the bare name would find the member of the
    // same name rather than the chooser from FolderDialogs.
    chooseFolder = [](QWidget* p, const QString& title, const QString& start) { return ::chooseFolder(p, title, start); };

    // The default is the system locale's two-letter prefix: for example, "de_AT" gives "de".
    language = Settings::value(QStringLiteral("language"), QLocale::system().name().left(2)).toString();
    // selected keeps the first entry whose code matches. english marks the "en" entry, or index 0
    // if there is none, and is used when the stored code has no entry; for example, a stored "xx"
    // shows English.
    int selected = -1, english = 0;
    for (const Settings::Language& entry : Settings::languages()) {
        // Each entry's second member is the shown name and its first member, the code, becomes the
        // item data that execute reads back.
        form->language->addItem(entry.second, entry.first);
        if (entry.first == language && selected < 0)
            selected = form->language->count() - 1;
        if (entry.first == QLatin1String("en"))
            english = form->language->count() - 1;
    }
    form->language->setCurrentIndex(selected >= 0 ? selected : english);

    form->themeColor->addItem(tr("Brown"));
    form->themeColor->addItem(tr("Blue"));
    themeColor = Settings::value(QStringLiteral("Style/palette"), 0).toInt();
    // Any stored value but 0 is the blue accent, as the palette reads it.
    form->themeColor->setCurrentIndex(themeColor == 0 ? 0 : 1);

    systemTempFolder = Settings::value(QStringLiteral("systemTempDirectory"), true).toBool();
    tempFolder = Settings::value(QStringLiteral("tempDirectory"), QString()).toString();
    form->tempDirectory->setText(tempFolder);

    // Connected before the initial check, so checking System below also disables the field and its
    // button.
    connect(form->systemDirectory, &QRadioButton::toggled, this, [this](bool checked) {
        form->tempDirectory->setEnabled(!checked);
        form->tempDirectoryButton->setEnabled(!checked);
    });
    if (systemTempFolder) {
        form->systemDirectory->setChecked(true);
    } else {
        // Here System never toggles, so the folder controls are enabled by hand.
        form->userDirectory->setChecked(true);
        form->tempDirectory->setEnabled(true);
        form->tempDirectoryButton->setEnabled(true);
    }
    connect(form->tempDirectoryButton, &QPushButton::clicked, this, &ProgramOptionsDialog::tempDirectoryButtonClicked);
    // Connected after the initial check, so opening with "User defined" already chosen does not
    // pop up the chooser. When the user picks it and the shown folder is not usable, the chooser
    // opens at once.
    connect(form->userDirectory, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked && !isUsableTemporaryRoot(form->tempDirectory->text()))
            tempDirectoryButtonClicked();
    });
}

// Takes the parent as an argument so that execute can show the message over mainWindowFrame after
// the dialog itself has closed.
void ProgramOptionsDialog::refuseFolder(QWidget* parent, const QString& folder)
{
    MessageBox::error(parent, tr("Temp directory"),
                      tr("Temporary files cannot be written to the folder \"%1\". Choose a folder you may write to.")
                          .arg(QDir::toNativeSeparators(folder)),
                      MSDialog::CloseSet);
}

ProgramOptionsDialog::~ProgramOptionsDialog() = default;

void ProgramOptionsDialog::tempDirectoryButtonClicked()
{
    // Starts from the folder as last stored, not from the text in the field.
    const QString start = startFolder(tempFolder);
    const QString chosen = chooseFolder(this, tr("Temp directory"), start);
    // An empty result means the chooser was cancelled, and the field keeps its text.
    if (!chosen.isEmpty()) {
        if (isUsableTemporaryRoot(chosen))
            form->tempDirectory->setText(QDir::toNativeSeparators(chosen));
        else
            refuseFolder(this, chosen);
    }
    // Without a folder that can take the work folders, "User defined" cannot stand.
    if (!isUsableTemporaryRoot(form->tempDirectory->text()))
        form->systemDirectory->setChecked(true);
}

int ProgramOptionsDialog::execute()
{
    // What counts as a change is a choice other than the one shown at
    // opening, not one other than the stored text: a stored language without
    // a translation shows "en" and must not come back as a change.
    const QString shownLanguage = form->language->currentData().toString();
    const int shownTheme = form->themeColor->currentIndex();

    // The controls are read only after this returns, whichever button closed the dialog.
    const int result = MSDialog::execute();
    bool noticeShown = false;

    const QString code = form->language->currentData().toString();
    if (code != shownLanguage) {
        language = code;
        Settings::setValue(QStringLiteral("language"), code);
        // Shown over mainWindowFrame because the dialog is already closed.
        MessageBox::information(mainWindowFrame, tr("User interface language"), languageNotice(code),
                                MSDialog::CloseSet);
        noticeShown = true;
    }

    const int theme = form->themeColor->currentIndex();
    if (theme != shownTheme) {
        themeColor = theme;
        Settings::setValue(QStringLiteral("Style/palette"), theme);
        // Only one notice per close: it is skipped when the language notice has already asked for
        // a restart.
        if (!noticeShown) {
            MessageBox::information(mainWindowFrame, tr("Program options"),
                                    QCoreApplication::translate("MainWindow", kRestartNotice), MSDialog::CloseSet);
            noticeShown = true;
        }
    }

    bool system = form->systemDirectory->isChecked();
    QString folder = form->tempDirectory->text();
    if (!system && !isUsableTemporaryRoot(folder)) {
        // Gone or write-protected since it was chosen: the stored choice stays.
        refuseFolder(mainWindowFrame, folder);
        // Restores the stored pair, so the comparison below finds no change and nothing is
        // written.
        system = systemTempFolder;
        folder = tempFolder;
        form->tempDirectory->setText(folder);
        // No chooser now: the dialog is closed.
        const QSignalBlocker quiet(form->userDirectory);
        (system ? form->systemDirectory : form->userDirectory)->setChecked(true);
        // The refusal message takes the place of the restart notice.
        noticeShown = true;
    }
    // Both keys are written together whenever either one differs. The field's folder is stored
    // even under System, so it shows again the next time the dialog opens.
    if (system != systemTempFolder || folder != tempFolder) {
        systemTempFolder = system;
        tempFolder = folder;
        Settings::setValue(QStringLiteral("systemTempDirectory"), system);
        Settings::setValue(QStringLiteral("tempDirectory"), folder);
        if (!noticeShown)
            MessageBox::information(mainWindowFrame, tr("Program options"),
                                    QCoreApplication::translate("MainWindow", kRestartNotice), MSDialog::CloseSet);
    }
    // The result comes from MSDialog::execute, untouched by anything stored here.
    return result;
}

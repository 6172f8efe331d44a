/*
 * Builds the name prompt's form inside the dialog's content widget and keeps OK tied to the line's
 * contents. The constructor sets the starting text and OK's first state, then each edit switches
 * OK through textChanged. execute selects and focuses the line before running the base dialog, so
 * typing replaces the starting name.
 */
#include "ui/look/TextDialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace Ui {
class TextDialog {
public:
    QVBoxLayout* verticalLayout;
    QHBoxLayout* horizontalLayout;
    QLabel* label;
    QLineEdit* lineEdit;

    void setupUi(QWidget* widget)
    {
        widget->setObjectName(QStringLiteral("TextDialog"));
        widget->resize(228, 41);
        verticalLayout = new QVBoxLayout(widget);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setContentsMargins(6, 8, 6, 5);
        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        label = new QLabel(widget);
        label->setObjectName(QStringLiteral("label"));
        horizontalLayout->addWidget(label);
        lineEdit = new QLineEdit(widget);
        lineEdit->setObjectName(QStringLiteral("lineEdit"));
        horizontalLayout->addWidget(lineEdit);
        verticalLayout->addLayout(horizontalLayout);
        // The expanding spacer takes any spare height, so the label and line stay together at the
        // top.
        verticalLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
        label->setText(QCoreApplication::translate("TextDialog", "Name"));
    }
};
}  // namespace Ui

TextDialog::TextDialog(QWidget* parent, const QString& title, const QString& text)
    : MSDialog(parent, OkCancelSet)
    , form(std::make_unique<Ui::TextDialog>())
{
    // The form must exist before the line's text is set or connected, since form->lineEdit is
    // created only here.
    form->setupUi(contentWidget());
    fixContentSize();
    setTitle(title);
    // OK stands for a name: an empty text, null or not, offers none.
    form->lineEdit->setText(text);
    if (text.isEmpty())
        disableOkButton();
    else
        enableOkButton();
    // Connected after setText, so the starting text does not reach the slot; the branch above sets
    // OK's first state instead.
    connect(form->lineEdit, &QLineEdit::textChanged, this, &TextDialog::textChanged);
}

TextDialog::~TextDialog() = default;

int TextDialog::execute()
{
    form->lineEdit->selectAll();
    form->lineEdit->setFocus();
    return MSDialog::execute();
}

QString TextDialog::text() const
{
    return form->lineEdit->text();
}

QLineEdit* TextDialog::lineEdit() const
{
    return form->lineEdit;
}

void TextDialog::textChanged(const QString& text)
{
    // Typing "a" enables OK; clearing the line back to "" disables it again.
    okButton()->setEnabled(!text.isEmpty());
}

/*
 * Lays out a check box for each preset of allPresets in two columns inside a fresh inner widget.
 * Each box's toggle adds or removes its name in a set, and rebuild keeps only names that still
 * have a box.
 */
#include "ui/editing/PresetsList.h"

#include "ui_PresetsList.h"

#include "presets/PresetRegistry.h"

#include <QCheckBox>
#include <QScrollBar>

PresetsList::PresetsList(QWidget* parent)
    : QScrollArea(parent)
    , form(std::make_unique<Ui::PresetsList>())
{
    form->setupUi(this);
    setFrameShape(QFrame::NoFrame);
    verticalScrollBar()->setSingleStep(18);
    rebuild();
}

PresetsList::~PresetsList() = default;

void PresetsList::rebuild()
{
    // The old inner widget and its boxes are deleted before the new ones are made.
    delete takeWidget();
    auto* inner = new QWidget;
    inner->setStyleSheet(QStringLiteral("background-color: transparent"));
    std::set<QString> found;
    int k = 0;
    for (const PresetPtr& preset : allPresets()) {
        auto* box = new QCheckBox(preset->displayName(), inner);
        // For example, k = 3 puts the box at x 138, y 5 + 18 × 1 = 23.
        box->move(k % 2 == 0 ? 5 : 138, 5 + 18 * (k / 2));
        box->setMaximumWidth(125);
        const QString name = preset->name;
        connect(box, &QCheckBox::toggled, this, [this, name](bool checked) {
            if (checked)
                selectedNames.insert(name);
            else
                selectedNames.erase(name);
        });
        if (selectedNames.count(name)) {
            box->setChecked(true);
            found.insert(name);
        }
        ++k;
    }
    // Selected names without a preset are dropped here.
    selectedNames = found;
    // Rows are (k + 1) / 2; for example, 5 presets give 3 rows and height 58.
    inner->resize(266, 18 * ((k + 1) / 2) + 4);
    setWidget(inner);
}

QStringList PresetsList::selectedPresets() const
{
    QStringList names;
    for (const QString& name : selectedNames)
        names << name;
    return names;
}

void PresetsList::setSelectedPresets(const QStringList& names)
{
    selectedNames = std::set<QString>(names.begin(), names.end());
    rebuild();
}

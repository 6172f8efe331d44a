// Check boxes of every preset of the store in two columns, with which the
// batch dialog chooses presets by name. Names are kept case-sensitively;
// names of presets that no longer exist are dropped at the next rebuild.
#pragma once

#include <QScrollArea>
#include <QStringList>

#include <memory>
#include <set>

namespace Ui {
class PresetsList;
}

class PresetsList : public QScrollArea {
    Q_OBJECT
public:
    explicit PresetsList(QWidget* parent = nullptr);
    ~PresetsList() override;

    // New check boxes for the store's presets as they are now.
    void rebuild();
    QStringList selectedPresets() const;
    void setSelectedPresets(const QStringList& names);

private:
    std::unique_ptr<Ui::PresetsList> form;
    std::set<QString> selectedNames;
};

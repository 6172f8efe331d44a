#include "ui/look/ComboBox.h"

#include <QListView>

ComboBox::ComboBox(QWidget* parent)
    : QComboBox(parent)
{
    if (auto* list = qobject_cast<QListView*>(view()))
        list->setSpacing(1);
}

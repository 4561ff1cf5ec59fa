#include "ui/TColorDialog.h"

#include "ui/WidgetColours.h"

#include <QColorDialog>

TColorDialog::TColorDialog(QWidget* parent)
    : QWidget(parent)
{
    // Hidden explicitly, so showing the window does not show it.
    hide();
}

bool TColorDialog::Execute()
{
    // Qt's own dialog rather than a native one: it looks and behaves the same
    // on every desktop, and keyboard and screen readers reach all of it.
    QColorDialog dialog(ToQColor(FColor), window());
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    FColor = FromQColor(dialog.selectedColor());
    return true;
}

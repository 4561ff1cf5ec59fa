#pragma once

#include "colouring/colour.h"

#include <QWidget>

// The colour chooser of a window. It takes no room on the window; Execute
// shows the desktop's colour dialog, modal, preset to Color.
class TColorDialog : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool Ctl3D READ Ctl3D WRITE SetCtl3D)

public:
    explicit TColorDialog(QWidget* parent = nullptr);

    // The colour last confirmed, a plain code; clBlack until the first.
    TColor Color() const { return FColor; }

    // True when the user confirms a colour, which Color then holds; false
    // when the dialog is cancelled, and Color stays as it was.
    bool Execute();

    // Kept for the window definition's sake; the dialog always has Qt's own look.
    bool Ctl3D() const { return FCtl3D; }
    void SetCtl3D(bool ctl3D) { FCtl3D = ctl3D; }

private:
    TColor FColor = clBlack;
    bool FCtl3D = true;
};

#pragma once

#include "regions/region_finder.h"

#include <QToolBar>

class QAction;
class QActionGroup;
class QCheckBox;
class QSpinBox;

// The view's tools and their options, in a bar along its top: pan (as the
// view opens), rectangle select (R), ellipse select (E), the contiguous
// region (U, "fuzzy select"), the bucket (Shift+B) and the colour picker
// (O), each with its key; the tolerance, the diagonal neighbours and the
// growth of the regions found. Nothing of it is kept between runs.
class TViewTools : public QToolBar {
    Q_OBJECT

public:
    enum class TTool { Pan, Rectangle, Ellipse, Region, Bucket, Picker };

    explicit TViewTools(QWidget* parent = nullptr);

    TTool Tool() const { return FTool; }
    void SetTool(TTool tool);
    // How the contiguous region is found, and how far regions grow.
    TRegionRules Rules() const;
    int Grow() const;

    // The action that chooses `tool`, for the tests.
    QAction* ActionFor(TTool tool) const;

signals:
    void ToolChanged(TTool tool);
    // Return or Esc in a field: the picture takes the keys again.
    void Done();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TTool FTool = TTool::Pan;
    QActionGroup* FGroup = nullptr;
    QSpinBox* FTolerance = nullptr;
    QCheckBox* FDiagonal = nullptr;
    QSpinBox* FGrow = nullptr;
};

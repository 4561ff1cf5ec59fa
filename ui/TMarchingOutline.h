#pragma once

#include "regions/region_mask.h"

#include <QObject>
#include <QTimer>

#include <functional>

// The selection's outline as a widget shows it: where the selection is
// read, and the dashes' march, a step every 200 ms while the widget is
// shown and there is a selection, each step asking for a repaint.
class TMarchingOutline : public QObject {
public:
    TMarchingOutline(std::function<void()> repaint, QObject* parent);

    // Where the selection is read: null for none.
    std::function<const TRegionMask*()> Source;
    const TRegionMask* Selection() const { return Source ? Source() : nullptr; }

    // How far the dashes have marched (DrawRegionOutline's phase).
    int Phase() const { return FPhase; }

    // Marches while `shown` and there is a selection; stops otherwise.
    void Update(bool shown);

private:
    std::function<void()> FRepaint;
    QTimer FTimer;
    int FPhase = 0;
};

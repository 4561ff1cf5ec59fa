/*
 * Steps the phase by a timer that only Update starts or stops, so call it after selection or
 * visibility changes.
 */
#include "ui/TMarchingOutline.h"

#include "preview/region_outline.h"

TMarchingOutline::TMarchingOutline(std::function<void()> repaint, QObject* parent)
    : QObject(parent)
    , FRepaint(std::move(repaint))
{
    FTimer.setInterval(200);
    connect(&FTimer, &QTimer::timeout, this, [this] {
        FPhase = (FPhase + 1) % (2 * OutlineDash);
        FRepaint();
    });
}

void TMarchingOutline::Update(bool shown)
{
    const bool marching = shown && Selection();
    // Restarting an active timer would reset its wait, so frequent updates could stall the dashes.
    if (marching && !FTimer.isActive())
        FTimer.start();
    else if (!marching)
        FTimer.stop();
}

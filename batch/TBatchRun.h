#pragma once

#include "batch/TBatchJob.h"
#include "batch/TMemoryBudget.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <mutex>

// A batch run: every input read with the window's loader, coloured by the
// steps in order with the window's fill and mix, and written with the
// window's saver (through a temporary file, so that a failure leaves an
// existing file as it was). Pictures run `Jobs` at a time, each on a
// thread of its own; a single picture is split over the worker pool as in
// the window. Each failed picture gets one line on `errors` that names its
// file once ("fuellfarbe: a.png is cut short: ...", or where the trouble
// is another file, "fuellfarbe: a.png: You may not write out/a.png ..."),
// in the order of the inputs, and the run goes on with the rest. What a
// written result dropped of its file (other pages, transparency, ...) is
// said the same way, a line each. No
// display, no window system: a QCoreApplication, or none, is enough.
class TBatchRun {
public:
    // `progress`: whether the progress line is shown (a terminal, no --quiet).
    TBatchRun(const TBatchJob& job, std::FILE* errors, bool progress);

    // 0 when every picture was written, 1 when any failed.
    int Run();

private:
    // What a picture's turn says, each line after "fuellfarbe: ": what its
    // result dropped of its file, and why it failed (empty where its result
    // was written).
    struct TOutcome {
        QStringList Warnings;
        QString Failure;
    };
    TOutcome ColourPicture(int index) const;

    const TBatchJob& FJob;
    std::FILE* FErrors;
    bool FProgress;
    // The files the run's results land in, with the picture each is of:
    // pictures run side by side, so it is held under its lock.
    mutable std::mutex FClaimsLock;
    mutable QHash<QString, QString> FClaims;
    // The memory the pictures side by side may take together.
    mutable TMemoryBudget FMemory;
};

// Runs the job with failures and progress on standard error, the progress
// only where standard error is a terminal and --quiet was not given.
int RunBatch(const TBatchJob& job);

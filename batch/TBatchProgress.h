#pragma once

#include <QString>

#include <cstdio>

// The progress of a batch run on a terminal: one line, written over in
// place, with the pictures done, the count and the picture last started,
// within the terminal's width.
// Messages about single pictures are written above it. Where `shown` is
// false (not a terminal, or --quiet) only the messages are written.
class TBatchProgress {
public:
    TBatchProgress(std::FILE* stream, int total, bool shown);
    TBatchProgress(const TBatchProgress&) = delete;
    TBatchProgress& operator=(const TBatchProgress&) = delete;

    // The progress line as it is now.
    void Show(int done, const QString& current);
    // A line of its own above the progress line.
    void Message(const QString& line);
    // Takes the progress line away, at the end of the run.
    void Finish();

private:
    void Clear();
    // The width of the terminal the stream writes to; 80 where it tells none.
    int TerminalColumns() const;

    std::FILE* FStream;
    int FTotal;
    bool FShown;
    bool FLineShown = false;
    int FDone = 0;
    QString FCurrent;
};

// The batch road with no colouring: every picture read and written by the
// same run as `fuellfarbe --fill/--mix` (loader, saver, jobs, temporary
// files, metadata), only with no step in between, so that
// bench/batch-side-by-side can tell the codecs' share of a batch run.
//   batch_codec_only [--jobs N] [--quality N] [--format EXT] --output-dir DIR FILES...

#include "batch/TBatchRun.h"
#include "picturefiles/TPictureFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    TBatchJob job;
    auto number = [&](const QString& option, int& value) {
        bool ok = false;
        value = arguments.isEmpty() ? 0 : arguments.takeFirst().toInt(&ok);
        if (!ok)
            std::fprintf(stderr, "batch_codec_only: %s needs a number\n", qPrintable(option));
        return ok;
    };
    while (!arguments.isEmpty() && arguments.first().startsWith(QLatin1String("--"))) {
        const QString option = arguments.takeFirst();
        if (option == QLatin1String("--jobs")) {
            if (!number(option, job.Jobs))
                return 2;
        } else if (option == QLatin1String("--quality")) {
            if (!number(option, job.Quality))
                return 2;
        } else if (option == QLatin1String("--format") && !arguments.isEmpty()) {
            job.FormatExtension = arguments.takeFirst();
            job.Format = FormatForFileName(QStringLiteral("name.") + job.FormatExtension);
        } else if (option == QLatin1String("--output-dir") && !arguments.isEmpty()) {
            job.OutputFolder = arguments.takeFirst();
        } else {
            std::fprintf(stderr, "batch_codec_only: %s is not understood\n", qPrintable(option));
            return 2;
        }
    }
    job.Inputs = arguments;
    job.Quiet = true;
    if (job.Inputs.isEmpty() || !QFileInfo(job.OutputFolder).isDir()) {
        std::fputs(
            "usage: batch_codec_only [--jobs N] [--quality N] [--format EXT] --output-dir DIR FILES...\n", stderr);
        return 2;
    }
    return RunBatch(job);
}

#include "batch/TBatchRun.h"

#include "batch/TBatchProgress.h"
#include "batch/TDecoderNoiseFilter.h"
#include "colouring/pixel_operations.h"
#include "picturefiles/BitmapImage.h"
#include "picturefiles/TPictureFile.h"
#include "platform/last_error.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

struct TBatchRunTexts {
    Q_DECLARE_TR_FUNCTIONS(TBatchRun)
};

QtMessageHandler PassedOnTo = nullptr;

void KeepDecoderWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        PassedOnTo(type, context, message);
}

} // namespace

TBatchRun::TBatchRun(const TBatchJob& job, std::FILE* errors, bool progress)
    : FJob(job)
    , FErrors(errors)
    , FProgress(progress)
{
}

QString TBatchRun::ColourPicture(const QString& input) const
{
    // A file's message names its file: where that is the input, the line
    // says it once.
    auto fileFailure = [&](const TFileError& error) {
        const QString message = DescribeFileError(error);
        return error.FileName == input ? message : QStringLiteral("%1: %2").arg(input, message);
    };
    auto failure = [&](const QString& reason) { return QStringLiteral("%1: %2").arg(input, reason); };
    try {
        TLoadedPicture picture = LoadPictureFile(input);
        if (picture.Error)
            return fileFailure(picture.Error);
        for (const TBatchStep& step : FJob.Steps) {
            const bool done
                = step.Mix ? MixBitmap(picture.Bitmap, step.Colour) : FillBitmap(picture.Bitmap, step.Colour);
            if (!done)
                return failure(TBatchRunTexts::tr("%1 with %2 was refused (error %3)")
                                   .arg(step.Mix ? QStringLiteral("--mix") : QStringLiteral("--fill"), step.Argument)
                                   .arg(GetLastError()));
        }
        const QString output = OutputFileName(FJob, input);
        const QByteArray format = !FJob.Format.isEmpty() ? FJob.Format
            : !FJob.OutputFile.isEmpty()                 ? FormatForFileName(output)
                                                         : picture.Format;
        const TFileError saved
            = SavePictureFile(ImageView(picture.Bitmap), output, format, picture.Metadata, FJob.Quality);
        return saved ? fileFailure(saved) : QString();
    } catch (const std::exception& error) {
        return failure(QString::fromLocal8Bit(error.what()));
    }
}

int TBatchRun::Run()
{
    const int count = static_cast<int>(FJob.Inputs.size());
    const int threads = std::clamp(FJob.Jobs, 1, std::max(count, 1));
    // Pictures side by side each stay on their own thread; a picture alone
    // may take the whole worker pool, as in the window.
    if (threads > 1)
        ForceOperationThreads(1);

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::optional<QString>> outcomes(static_cast<std::size_t>(count));
    int next = 0; // the next input to take
    int done = 0;
    int current = 0; // the input last started, for the progress line
    unsigned generation = 0; // counts every change, so that the reporter sees each

    auto work = [&] {
        for (;;) {
            int index = 0;
            {
                const std::lock_guard<std::mutex> guard(lock);
                if (next == count)
                    return;
                index = next++;
                current = index;
                ++generation;
            }
            changed.notify_all();
            QString failure = ColourPicture(FJob.Inputs[index]);
            {
                const std::lock_guard<std::mutex> guard(lock);
                outcomes[static_cast<std::size_t>(index)] = std::move(failure);
                ++done;
                ++generation;
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i)
        workers.emplace_back(work);

    // This thread only reports: failures in the order of the inputs, each
    // as soon as those before it are known, and the progress in between.
    TBatchProgress progress(FErrors, count, FProgress);
    int reported = 0;
    int failed = 0;
    unsigned seen = 0;
    while (reported < count) {
        QStringList lines;
        int doneNow = 0;
        QString currentNow;
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return generation != seen; });
            seen = generation;
            while (reported < count && outcomes[static_cast<std::size_t>(reported)]) {
                const QString& failure = *outcomes[static_cast<std::size_t>(reported)];
                if (!failure.isEmpty())
                    lines << QStringLiteral("fuellfarbe: %1").arg(failure);
                ++reported;
            }
            doneNow = done;
            currentNow = FJob.Inputs.value(current);
        }
        for (const QString& line : lines)
            progress.Message(line);
        failed += static_cast<int>(lines.size());
        progress.Show(doneNow, currentNow);
    }
    for (std::thread& worker : workers)
        worker.join();
    progress.Finish();
    ForceOperationThreads(0);
    return failed > 0 ? 1 : 0;
}

int RunBatch(const TBatchJob& job)
{
    // The decoders' warnings and libpng's own lines ("libpng error: Read
    // Error") would come beside a failed picture's one line, which already
    // says what they mean. Qt's warnings are held back here, libpng's by
    // the filter; the standard error's descriptor stays as it is.
    PassedOnTo = qInstallMessageHandler(KeepDecoderWarnings);
    int exitCode = 1;
    {
        const TDecoderNoiseFilter filter;
        exitCode = TBatchRun(job, filter.Errors(), !job.Quiet && isatty(STDERR_FILENO)).Run();
    }
    qInstallMessageHandler(PassedOnTo);
    return exitCode;
}

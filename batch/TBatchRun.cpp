#include "batch/TBatchRun.h"

#include "batch/TBatchProgress.h"
#include "batch/TDecoderNoiseFilter.h"
#include "colouring/pixel_operations.h"
#include "imagefiles/picture_checks.h"
#include "picturefiles/BitmapImage.h"
#include "picturefiles/FileNames.h"
#include "picturefiles/TPictureFile.h"
#include "platform/last_error.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QScopeGuard>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

// What a written result dropped of its file, as one line says it.
QString LossLine(TSaveLoss loss, const TPictureMetadata& source, const QByteArray& sourceFormat,
    const QByteArray& format)
{
    const QString name = FormatName(format);
    switch (loss) {
    case TSaveLoss::Transparency:
        return TBatchRunTexts::tr("the %1 format keeps no transparency: the transparent parts are written over white")
            .arg(name);
    case TSaveLoss::DeepChannels:
        return TBatchRunTexts::tr("its file has more than 8 bits a channel: it is written with 8");
    case TSaveLoss::Frames: {
        const QByteArray from = sourceFormat.toLower();
        if (from == "tif" || from == "tiff")
            return TBatchRunTexts::tr("only the first of %n pages is written", nullptr, source.Frames);
        if (from == "gif" || from == "webp" || from == "png")
            return TBatchRunTexts::tr("only the first of %n frames is written", nullptr, source.Frames);
        return TBatchRunTexts::tr("only the shown one of its %n images is written", nullptr, source.Frames);
    }
    case TSaveLoss::Exif:
        return TBatchRunTexts::tr("the %1 format is written without the photo's EXIF data: it is dropped").arg(name);
    case TSaveLoss::Comment:
        return TBatchRunTexts::tr("the %1 format is written without the picture's comment: it is dropped").arg(name);
    case TSaveLoss::Texts:
        return TBatchRunTexts::tr("the %1 format is written without the texts of its file (%2): they are dropped")
            .arg(name, DroppedTexts(source, format).join(QStringLiteral(", ")));
    case TSaveLoss::Xmp:
        return TBatchRunTexts::tr("the %1 format is written without the picture's XMP data: it is dropped").arg(name);
    case TSaveLoss::Iptc:
        return TBatchRunTexts::tr("the %1 format is written without the photo's IPTC data: it is dropped").arg(name);
    case TSaveLoss::ColourProfile:
        return TBatchRunTexts::tr(
            "the %1 format holds no colour profile: the picture's profile is dropped, and its colours may look "
            "different")
            .arg(name);
    }
    return {};
}

// Whether `input` is read as a stream: standard input ("-"), or something
// that is there and is no regular file (a pipe, /dev/stdin, a process
// substitution's /dev/fd/63), which the loader, reading files at any place,
// does not open.
bool IsStream(const QString& input)
{
    if (input == u"-")
        return true;
    struct stat status { };
    return ::stat(FileNameBytes(input).constData(), &status) == 0 && !S_ISREG(status.st_mode)
        && !S_ISDIR(status.st_mode);
}

// The picture a stream holds: all of it read into a file in memory, which
// the loader then opens with every check and limit a file gets, once
// `beforeDecoding` (given that file's name) lets it: it says why not, where
// it does not. A failure names `shownName`.
TLoadedPicture LoadStream(const QString& input, const QString& shownName,
    const std::function<std::optional<QString>(const QString&)>& beforeDecoding)
{
    TLoadedPicture picture;
    const auto failed
        = [&](TFileProblem problem, const QString& detail, std::uint64_t bytes = 0, std::uint64_t limit = 0) {
              picture.Error.Problem = problem;
              picture.Error.FileName = shownName;
              picture.Error.Detail = detail;
              picture.Error.Bytes = bytes;
              picture.Error.Limit = limit;
              return std::move(picture);
          };
    const int from = input == u"-" ? STDIN_FILENO : ::open(FileNameBytes(input).constData(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return failed(TFileProblem::ReadFailed, QString::fromLocal8Bit(std::strerror(errno)));
    const auto closeFrom = qScopeGuard([from] {
        if (from != STDIN_FILENO)
            ::close(from);
    });
    const int held = ::memfd_create("picture from a stream", MFD_CLOEXEC);
    if (held < 0)
        return failed(TFileProblem::ReadFailed, QString::fromLocal8Bit(std::strerror(errno)));
    const auto closeHeld = qScopeGuard([held] { ::close(held); });
    // A file of more bytes than the largest picture's pixels holds no
    // picture this program opens; a stream that goes on past it is not
    // taken into memory without end.
    const std::uint64_t limit = PictureByteLimit() + (std::uint64_t { 64 } << 20);
    std::uint64_t total = 0;
    std::vector<char> buffer(std::size_t { 1 } << 20);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failed(TFileProblem::ReadFailed, QString::fromLocal8Bit(std::strerror(errno)));
        if (got == 0)
            break;
        total += static_cast<std::uint64_t>(got);
        if (total > limit)
            return failed(TFileProblem::TooLarge, {}, total, limit);
        for (ssize_t at = 0; at < got;) {
            const ssize_t wrote = ::write(held, buffer.data() + at, static_cast<std::size_t>(got - at));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                return failed(TFileProblem::ReadFailed, QString::fromLocal8Bit(std::strerror(errno)));
            at += wrote;
        }
    }
    const QString heldName = QStringLiteral("/proc/self/fd/%1").arg(held);
    if (const std::optional<QString> refusal = beforeDecoding(heldName)) {
        picture.Error.Problem = TFileProblem::NoMemory;
        picture.Error.FileName = shownName;
        picture.Error.Detail = *refusal;
        return picture;
    }
    picture = LoadPictureFile(heldName);
    if (picture.Error)
        picture.Error.FileName = shownName;
    return picture;
}

// Copies the file `fileName` to standard output; the reason where it fails.
std::optional<QString> CopyToStandardOutput(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    std::vector<char> buffer(std::size_t { 1 } << 20);
    for (;;) {
        const qint64 got = file.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (got < 0)
            return file.errorString();
        if (got == 0)
            return std::nullopt;
        for (qint64 at = 0; at < got;) {
            const ssize_t wrote = ::write(STDOUT_FILENO, buffer.data() + at, static_cast<std::size_t>(got - at));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                return QString::fromLocal8Bit(std::strerror(errno));
            at += wrote;
        }
    }
}

// The pixels a region option chooses in `picture`, grown as the run asks;
// nullopt with the reason where it chooses none.
std::optional<TRegionMask> RegionIn(
    const TBatchJob& job, const TBatchRegion& region, const TBitmap& picture, QString& problem)
{
    const int width = picture.Width(), height = picture.Height();
    const int grow = job.Grow;
    const auto noPixel = [&] {
        problem
            = TBatchRunTexts::tr("%1 holds no pixel of its %2 x %3 pixels").arg(region.Argument).arg(width).arg(height);
        return std::nullopt;
    };
    std::optional<TRegionMask> mask;
    switch (region.Shape) {
    case TBatchRegion::TShape::Rectangle: {
        // Grown, a rectangle is the rectangle wider by the growth each way,
        // cut to a pixel beyond the picture each way: a rectangle the
        // command line takes stays one RectangleRegion takes once grown.
        const TRegionRectangle& given = region.Rectangle;
        const std::int64_t left = std::max<std::int64_t>(given.X - grow, -1);
        const std::int64_t top = std::max<std::int64_t>(given.Y - grow, -1);
        const std::int64_t right = std::min<std::int64_t>(given.X + given.Width + grow, std::int64_t { width } + 1);
        const std::int64_t bottom = std::min<std::int64_t>(given.Y + given.Height + grow, std::int64_t { height } + 1);
        if (right <= left || bottom <= top)
            return noPixel();
        const TRegionRectangle grown { left, top, right - left, bottom - top };
        if (!MeetsPicture(grown, width, height))
            return noPixel();
        mask = RectangleRegion(width, height, grown);
        break;
    }
    case TBatchRegion::TShape::Ellipse:
        if (grow == 0) {
            if (!MeetsPicture(region.Rectangle, width, height))
                return noPixel();
            mask = EllipseRegion(width, height, region.Rectangle);
        } else {
            // Grown on a picture wider by the growth each way, so that the
            // part of the ellipse beyond the edge grows in too, then cut.
            TRegionRectangle shifted = region.Rectangle;
            shifted.X += grow;
            shifted.Y += grow;
            if (!MeetsPicture(shifted, width + 2 * grow, height + 2 * grow))
                return noPixel();
            TRegionMask wide = EllipseRegion(width + 2 * grow, height + 2 * grow, shifted);
            wide.Grow(grow);
            mask.emplace(width, height);
            for (int y = 0; y < height; ++y)
                wide.ForEachRun(y + grow, [&](std::size_t first, std::size_t count) {
                    const auto from = std::max<std::int64_t>(static_cast<std::int64_t>(first) - grow, 0);
                    const auto to = std::min<std::int64_t>(
                        static_cast<std::int64_t>(first + count) - 1 - grow, static_cast<std::int64_t>(width) - 1);
                    if (from <= to)
                        mask->Add(y, static_cast<int>(from), static_cast<int>(to));
                });
        }
        break;
    case TBatchRegion::TShape::At:
        if (region.X < 0 || region.Y < 0 || region.X >= width || region.Y >= height) {
            problem
                = TBatchRunTexts::tr("%1 lies outside its %2 x %3 pixels").arg(region.Argument).arg(width).arg(height);
            return std::nullopt;
        }
        mask = ContiguousRegion(picture, static_cast<int>(region.X), static_cast<int>(region.Y), job.RegionRules);
        if (grow > 0)
            mask->Grow(grow);
        break;
    }
    // An ellipse can meet the picture and still hold none of its pixels'
    // centres.
    if (mask->Empty())
        return noPixel();
    return mask;
}

} // namespace

namespace {

// What the run's pictures may take together: nine tenths of the memory
// the system has available, the rest left to everything else; without
// limit where the system does not say.
std::uint64_t RunMemoryBytes()
{
    const std::uint64_t available = AvailableMemoryBytes();
    return available == 0 ? std::numeric_limits<std::uint64_t>::max() : available / 10 * 9;
}

QString Bytes(std::uint64_t bytes)
{
    return QLocale::c().formattedDataSize(static_cast<qint64>(std::min<std::uint64_t>(bytes, 1ULL << 62)), 1);
}

} // namespace

TBatchRun::TBatchRun(const TBatchJob& job, std::FILE* errors, bool progress)
    : FJob(job)
    , FErrors(errors)
    , FProgress(progress)
    , FMemory(RunMemoryBytes())
{
}

TBatchRun::TOutcome TBatchRun::ColourPicture(int index) const
{
    const QString& input = FJob.Inputs[index];
    const bool fromStream = IsStream(input);
    const bool toStream = FJob.OutputFile == u"-";
    const QString shownName = input == u"-" ? TBatchRunTexts::tr("standard input") : input;
    // A file's message names its file: where that is the input, the line
    // says it once.
    auto fileFailure = [&](const TFileError& error) {
        const QString message = DescribeFileError(error);
        return error.FileName == shownName ? message : QStringLiteral("%1: %2").arg(shownName, message);
    };
    auto failure = [&](const QString& reason) { return QStringLiteral("%1: %2").arg(shownName, reason); };
    TOutcome outcome;
    try {
        const QString output = OutputFileName(FJob, input);
        const bool inFolder = !FJob.OutputFolder.isEmpty();
        const auto slot = static_cast<std::size_t>(index);
        if (const int first = slot < FJob.ResultOf.size() ? FJob.ResultOf[slot] : -1; first >= 0) {
            outcome.Failure = failure(TBatchRunTexts::tr("its result %1 is that of %2, which comes first")
                                          .arg(output, FJob.Inputs[first]));
            return outcome;
        }
        const QString inputFile = fromStream ? QString() : CanonicalName(input);
        const bool overItself = !toStream && !inputFile.isEmpty() && LandingFile(output) == inputFile;
        // A link at the result's name that leads to the picture would
        // write over it unasked; the picture's own name (or its file's)
        // asks for exactly that.
        if (overItself && NamedFile(output) != NamedFile(input) && NamedFile(output) != inputFile) {
            outcome.Failure = failure(TBatchRunTexts::tr("%1 leads to this picture, which would be written over: "
                                                         "name the picture itself as its own result")
                                          .arg(output));
            return outcome;
        }
        const TReplace replace = inFolder && !FJob.Overwrite ? TReplace::Never : TReplace::Allowed;
        // Known before the picture is read, where its name is no guess at
        // what its content will say; the save itself makes sure.
        auto taken = [](const QString& name) { return NameExists(name) || NameIsLink(name); };
        if (replace == TReplace::Never && !ResultIsPng(FJob, input) && taken(output)) {
            outcome.Failure = failure(TBatchRunTexts::tr("%1 is there already and is left as it is (--overwrite "
                                                         "replaces it)")
                                          .arg(output));
            return outcome;
        }
        // The memory it takes, from its header, held within the run's
        // budget before it is read: it waits for the pictures before it to
        // give some back, or fails at once where it alone would not fit. A
        // stream is looked at once it is read whole.
        std::uint64_t estimate = 0;
        const auto given = qScopeGuard([&] { FMemory.Give(estimate); });
        const auto reserve = [&](const QString& fileName) -> std::optional<QString> {
            QByteArray readFormat;
            if (const std::optional<QSize> size = PictureSizeOf(fileName, &readFormat)) {
                const QByteArray writeFormat = !FJob.Format.isEmpty() ? FJob.Format
                    : !FJob.OutputFile.isEmpty()                      ? FormatForFileName(output)
                                                                      : readFormat;
                estimate = ColouringBytes(
                    static_cast<std::uint64_t>(size->width()) * static_cast<std::uint64_t>(size->height()), readFormat,
                    writeFormat);
            }
            bool waited = false;
            if (!FMemory.Take(estimate, waited)) {
                const QString refusal = TBatchRunTexts::tr("it needs about %1 of memory to be coloured, and this run "
                                                           "has %2: it is not read")
                                            .arg(Bytes(estimate), Bytes(FMemory.Total()));
                estimate = 0;
                return refusal;
            }
            if (waited && FJob.JobsGiven)
                outcome.Warnings << failure(TBatchRunTexts::tr("waited for memory: it needs about %1, and the "
                                                               "pictures before it held most of the %2 this run has")
                                                .arg(Bytes(estimate), Bytes(FMemory.Total())));
            return std::nullopt;
        };
        if (!fromStream)
            if (const std::optional<QString> refusal = reserve(input)) {
                outcome.Failure = failure(*refusal);
                return outcome;
            }
        std::optional<QString> streamRefused;
        TLoadedPicture picture = fromStream ? LoadStream(input, shownName,
                                     [&](const QString& fileName) {
                                         streamRefused = reserve(fileName);
                                         return streamRefused;
                                     })
                                            : LoadPictureFile(input);
        if (streamRefused) {
            outcome.Failure = failure(*streamRefused);
            return outcome;
        }
        if (picture.Error) {
            outcome.Failure = fileFailure(picture.Error);
            return outcome;
        }
        // Each region is found when the first step that colours it runs, and
        // serves every step after it.
        std::vector<std::optional<TRegionMask>> regions(FJob.Regions.size());
        for (const TBatchStep& step : FJob.Steps) {
            bool done = false;
            if (step.Region < 0) {
                done = step.Mix ? MixBitmap(picture.Bitmap, step.Colour) : FillBitmap(picture.Bitmap, step.Colour);
            } else {
                std::optional<TRegionMask>& region = regions[static_cast<std::size_t>(step.Region)];
                if (!region) {
                    QString problem;
                    region
                        = RegionIn(FJob, FJob.Regions[static_cast<std::size_t>(step.Region)], picture.Bitmap, problem);
                    if (!region) {
                        outcome.Failure = failure(problem);
                        return outcome;
                    }
                }
                done = step.Mix ? MixBitmapIn(picture.Bitmap, *region, step.Colour)
                                : FillBitmapIn(picture.Bitmap, *region, step.Colour);
            }
            if (!done) {
                outcome.Failure = failure(
                    TBatchRunTexts::tr("%1 with %2 was refused (error %3)")
                        .arg(step.Mix ? QStringLiteral("--mix") : QStringLiteral("--fill"), step.Argument)
                        .arg(GetLastError()));
                return outcome;
            }
        }
        // The result's name once the content is known: a GIF named .jpg goes
        // to a PNG as well.
        const QString result = OutputFileName(FJob, input, picture.Format);
        if (result != output && !toStream) {
            for (const QString& other : FJob.Inputs)
                if (LandingFile(result) == CanonicalName(other)) {
                    outcome.Failure = failure(
                        TBatchRunTexts::tr("%1 would be written over %2, a picture this run reads").arg(result, other));
                    return outcome;
                }
        }
        if (replace == TReplace::Never && (result != output || ResultIsPng(FJob, input)) && taken(result)) {
            outcome.Failure = failure(
                TBatchRunTexts::tr("%1 is there already and is left as it is (--overwrite replaces it)").arg(result));
            return outcome;
        }
        // Each file this run writes is written once: a result whose name
        // its content chose may land on another picture's.
        if (inFolder) {
            const std::lock_guard<std::mutex> guard(FClaimsLock);
            const QString key = LandingFile(result);
            if (const auto earlier = FClaims.constFind(key); earlier != FClaims.constEnd() && earlier.value() != input) {
                outcome.Failure = failure(TBatchRunTexts::tr("its result %1 is that of %2, which this run writes")
                                              .arg(result, earlier.value()));
                return outcome;
            }
            FClaims.insert(key, input);
        }
        const QByteArray format = !FJob.Format.isEmpty()   ? FJob.Format
            : !FJob.OutputFile.isEmpty()                   ? FormatForFileName(output)
            : ResultIsPng(FJob, input, picture.Format)     ? QByteArray("png")
                                                           : picture.Format;
        QStringList losses;
        for (const TSaveLoss loss : SaveLossesOf(picture.Bitmap, picture.Metadata, format))
            losses << LossLine(loss, picture.Metadata, picture.Format, format);
        if (overItself && !losses.isEmpty() && !FJob.Force) {
            outcome.Failure = failure(TBatchRunTexts::tr("not written over itself, which would lose part of it "
                                                         "(%1); --force writes it all the same")
                                          .arg(losses.join(QStringLiteral("; "))));
            return outcome;
        }
        if (inFolder && FJob.KeepFolders) {
            std::error_code problem;
            std::filesystem::create_directories(FileNameBytes(QFileInfo(result).path()).toStdString(), problem);
            if (problem) {
                outcome.Failure = failure(TBatchRunTexts::tr("the folder %1 cannot be made (%2)")
                                              .arg(QFileInfo(result).path(),
                                                  QString::fromLocal8Bit(problem.message().c_str())));
                return outcome;
            }
        }
        // Standard output takes the file the save writes into a folder of
        // its own: what reaches it is a whole file or, where the writing
        // fails, as much as went out before. The folder is in memory where
        // the system has one there (/dev/shm) with room for twice the
        // picture's bytes, as the stream read in is: a file on disk would
        // be written, synced and read again.
        struct statvfs memory { };
        const bool roomInMemory = toStream && ::statvfs("/dev/shm", &memory) == 0 && ::access("/dev/shm", W_OK) == 0
            && static_cast<std::uint64_t>(memory.f_bavail) * memory.f_frsize
                > 2 * static_cast<std::uint64_t>(picture.Bitmap.ByteCount()) + (std::uint64_t { 64 } << 20);
        QTemporaryDir scratch(
            (roomInMemory ? QStringLiteral("/dev/shm") : QDir::tempPath()) + QStringLiteral("/fuellfarbe-XXXXXX"));
        if (toStream && !scratch.isValid()) {
            outcome.Failure
                = failure(TBatchRunTexts::tr("no room for the result on its way out (%1)").arg(scratch.errorString()));
            return outcome;
        }
        const QString written = toStream ? scratch.filePath(QStringLiteral("result")) : result;
        TFileError saved
            = SavePictureFile(ImageView(picture.Bitmap), written, format, picture.Metadata, FJob.Quality, replace);
        if (toStream && !saved) {
            if (const std::optional<QString> problem = CopyToStandardOutput(written)) {
                outcome.Failure
                    = failure(TBatchRunTexts::tr("standard output took only part of the result (%1)").arg(*problem));
                return outcome;
            }
        }
        if (toStream && saved)
            saved.FileName = TBatchRunTexts::tr("standard output");
        if (saved.Problem == TFileProblem::Exists)
            outcome.Failure = failure(TBatchRunTexts::tr("%1 came there while it was made and is left as it is "
                                                         "(--overwrite replaces it)")
                                          .arg(result));
        else if (saved)
            outcome.Failure = fileFailure(saved);
        else
            for (const QString& loss : std::as_const(losses))
                outcome.Warnings << failure(loss);
    } catch (const std::exception& error) {
        outcome.Failure = failure(QString::fromLocal8Bit(error.what()));
    }
    return outcome;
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
    std::vector<std::optional<TOutcome>> outcomes(static_cast<std::size_t>(count));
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
            TOutcome outcome = ColourPicture(index);
            {
                const std::lock_guard<std::mutex> guard(lock);
                outcomes[static_cast<std::size_t>(index)] = std::move(outcome);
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
        int failedNow = 0;
        int doneNow = 0;
        QString currentNow;
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return generation != seen; });
            seen = generation;
            while (reported < count && outcomes[static_cast<std::size_t>(reported)]) {
                const TOutcome& outcome = *outcomes[static_cast<std::size_t>(reported)];
                for (const QString& warning : outcome.Warnings)
                    lines << QStringLiteral("fuellfarbe: %1").arg(warning);
                if (!outcome.Failure.isEmpty()) {
                    lines << QStringLiteral("fuellfarbe: %1").arg(outcome.Failure);
                    ++failedNow;
                }
                ++reported;
            }
            doneNow = done;
            currentNow = FJob.Inputs.value(current);
        }
        for (const QString& line : lines)
            progress.Message(line);
        failed += failedNow;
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
    // A reader of standard output that goes away makes the write fail,
    // which that picture's line says, instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);
    int exitCode = 1;
    {
        const TDecoderNoiseFilter filter;
        exitCode = TBatchRun(job, filter.Errors(), !job.Quiet && isatty(STDERR_FILENO)).Run();
    }
    qInstallMessageHandler(PassedOnTo);
    return exitCode;
}

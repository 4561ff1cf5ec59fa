#include "batch/TBatchRun.h"

#include "batch/TBatchProgress.h"
#include "batch/TDecoderNoiseFilter.h"
#include "colouring/pixel_operations.h"
#include "imagefiles/picture_checks.h"
#include "picturefiles/BitmapImage.h"
#include "picturefiles/FileFormats.h"
#include "picturefiles/FileNames.h"
#include "picturefiles/PictureStreams.h"
#include "picturefiles/TPictureFile.h"
#include "platform/last_error.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <condition_variable>
#include <deque>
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
    case TSaveLoss::Frames:
        switch (FormatFrameKind(sourceFormat)) {
        case TFrameKind::Pages:
            return TBatchRunTexts::tr("only the first of %n pages is written", nullptr, source.Frames);
        case TFrameKind::Frames:
            return TBatchRunTexts::tr("only the first of %n frames is written", nullptr, source.Frames);
        case TFrameKind::Images:
            break;
        }
        return TBatchRunTexts::tr("only the shown one of its %n images is written", nullptr, source.Frames);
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

// The bytes a stream holds, all of them read into a file in memory, which
// is then opened as any file is, with every check and limit a file gets.
class THeldStream {
public:
    ~THeldStream()
    {
        if (FHeld >= 0)
            ::close(FHeld);
    }
    THeldStream(const THeldStream&) = delete;
    THeldStream& operator=(const THeldStream&) = delete;

    // The stream `input` ("-" for standard input) held whole; the failure,
    // naming `shownName`, where it cannot be.
    static std::unique_ptr<THeldStream> Hold(const QString& input, const QString& shownName, TFileError& error);

    // The name it is opened by.
    QString Name() const { return QStringLiteral("/proc/self/fd/%1").arg(FHeld); }

    // The bytes it holds.
    std::uint64_t Bytes() const { return FBytes; }

private:
    THeldStream() = default;
    int FHeld = -1;
    std::uint64_t FBytes = 0;
};

std::unique_ptr<THeldStream> THeldStream::Hold(const QString& input, const QString& shownName, TFileError& error)
{
    const auto failed = [&](TFileProblem problem, const QString& detail, std::uint64_t bytes = 0,
                            std::uint64_t limit = 0) -> std::unique_ptr<THeldStream> {
        error.Problem = problem;
        error.FileName = shownName;
        error.Detail = detail;
        error.Bytes = bytes;
        error.Limit = limit;
        return nullptr;
    };
    const int from = input == u"-" ? STDIN_FILENO : ::open(FileNameBytes(input).constData(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return failed(TFileProblem::ReadFailed, QString::fromLocal8Bit(std::strerror(errno)));
    const auto closeFrom = qScopeGuard([from] {
        if (from != STDIN_FILENO)
            ::close(from);
    });
    std::unique_ptr<THeldStream> held(new THeldStream);
    held->FHeld = ::memfd_create("picture from a stream", MFD_CLOEXEC);
    if (held->FHeld < 0)
        return failed(TFileProblem::ReadFailed, QString::fromLocal8Bit(std::strerror(errno)));
    // A file of more bytes than the largest picture's pixels holds no
    // picture this program opens; a stream that goes on past it is not
    // taken into memory without end.
    const std::uint64_t limit = PictureByteLimit() + (std::uint64_t { 64 } << 20);
    std::uint64_t total = 0;
    // From a pipe the kernel moves the bytes itself (splice), without a
    // copy through this process; from anything else, or where it cannot,
    // they are read and written. A pipe of a mebibyte (the most the system
    // gives anyone by default) lets the writer on the other end hand over
    // its bytes in 16 times fewer turns than the 64 KiB it starts with.
    ::fcntl(from, F_SETPIPE_SZ, 1 << 20);
    for (;;) {
        const ssize_t moved = ::splice(from, nullptr, held->FHeld, nullptr, std::size_t { 1 } << 20, SPLICE_F_MOVE);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved <= 0) {
            if (moved == 0 || (errno != EINVAL && errno != ENOSYS))
                return moved == 0 ? std::move(held)
                                  : failed(TFileProblem::ReadFailed, QString::fromLocal8Bit(std::strerror(errno)));
            break;
        }
        total += static_cast<std::uint64_t>(moved);
        held->FBytes = total;
        if (total > limit)
            return failed(TFileProblem::TooLarge, {}, total, limit);
    }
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
            const ssize_t wrote = ::write(held->FHeld, buffer.data() + at, static_cast<std::size_t>(got - at));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                return failed(TFileProblem::ReadFailed, QString::fromLocal8Bit(std::strerror(errno)));
            at += wrote;
        }
        held->FBytes = total;
    }
    return held;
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

// The rows `first` ... `first + rows - 1` of the pixels a rectangle or
// ellipse option chooses in a `width` x `height` picture, grown as the run
// asks, as a mask of `width` x `rows`: the whole picture's mask is that of
// its one strip, and a streamed picture's strips are made alike.
TRegionMask ShapeRows(const TBatchJob& job, const TBatchRegion& region, int width, int height, int first, int rows)
{
    const int grow = job.Grow;
    if (region.Shape == TBatchRegion::TShape::Rectangle) {
        // Grown, a rectangle is the rectangle wider by the growth each way,
        // cut to a pixel beyond the picture each way: a rectangle the
        // command line takes stays one RectangleRegion takes once grown.
        const TRegionRectangle& given = region.Rectangle;
        const std::int64_t left = std::max<std::int64_t>(given.X - grow, -1);
        const std::int64_t top = std::max<std::int64_t>(given.Y - grow, -1);
        const std::int64_t right = std::min<std::int64_t>(given.X + given.Width + grow, std::int64_t { width } + 1);
        const std::int64_t bottom = std::min<std::int64_t>(given.Y + given.Height + grow, std::int64_t { height } + 1);
        const TRegionRectangle grown { left, top - first, right - left, bottom - top };
        if (right <= left || bottom <= top || !MeetsPicture(grown, width, rows))
            return TRegionMask(width, rows);
        return RectangleRegion(width, rows, grown);
    }
    TRegionRectangle shifted = region.Rectangle;
    shifted.Y -= first;
    if (grow == 0)
        return MeetsPicture(shifted, width, rows) ? EllipseRegion(width, rows, shifted) : TRegionMask(width, rows);
    // Grown on a strip wider by the growth each way, so that the part of
    // the ellipse beyond the edges (of the picture, or of the strip) grows
    // in too, then cut.
    shifted.X += grow;
    shifted.Y += grow;
    TRegionMask mask(width, rows);
    if (!MeetsPicture(shifted, width + 2 * grow, rows + 2 * grow))
        return mask;
    TRegionMask wide = EllipseRegion(width + 2 * grow, rows + 2 * grow, shifted);
    wide.Grow(grow);
    for (int y = 0; y < rows; ++y)
        wide.ForEachRun(y + grow, [&](std::size_t from, std::size_t count) {
            const auto left = std::max<std::int64_t>(static_cast<std::int64_t>(from) - grow, 0);
            const auto right = std::min<std::int64_t>(
                static_cast<std::int64_t>(from + count) - 1 - grow, static_cast<std::int64_t>(width) - 1);
            if (left <= right)
                mask.Add(y, static_cast<int>(left), static_cast<int>(right));
        });
    return mask;
}

// The rows of a strip the region options' masks are made for at a time,
// where they are made without pixels.
constexpr int MaskStripRows = 4096;

// Why a rectangle or ellipse option chooses no pixel of a `width` x
// `height` picture; nullopt where it chooses some. Told without the
// picture's pixels, strip by strip where the shape alone does not tell.
std::optional<QString> ShapeProblem(const TBatchJob& job, const TBatchRegion& region, int width, int height)
{
    const int grow = job.Grow;
    const TRegionRectangle& given = region.Rectangle;
    // The rows the shape, grown, can reach at all.
    const std::int64_t top = std::max<std::int64_t>(given.Y - grow, 0);
    const std::int64_t bottom = std::min<std::int64_t>(given.Y + given.Height + grow, height);
    for (std::int64_t first = top; first < bottom; first += MaskStripRows) {
        const int rows = static_cast<int>(std::min<std::int64_t>(MaskStripRows, bottom - first));
        if (!ShapeRows(job, region, width, height, static_cast<int>(first), rows).Empty())
            return std::nullopt;
    }
    return TBatchRunTexts::tr("%1 holds no pixel of its %2 x %3 pixels").arg(region.Argument).arg(width).arg(height);
}

// The pixels a region option chooses in `picture`, grown as the run asks;
// nullopt with the reason where it chooses none.
std::optional<TRegionMask> RegionIn(
    const TBatchJob& job, const TBatchRegion& region, const TBitmap& picture, QString& problem)
{
    const int width = picture.Width(), height = picture.Height();
    if (region.Shape != TBatchRegion::TShape::At) {
        TRegionMask mask = ShapeRows(job, region, width, height, 0, height);
        if (mask.Empty()) {
            problem = *ShapeProblem(job, region, width, height);
            return std::nullopt;
        }
        return mask;
    }
    if (region.X < 0 || region.Y < 0 || region.X >= width || region.Y >= height) {
        problem = TBatchRunTexts::tr("%1 lies outside its %2 x %3 pixels").arg(region.Argument).arg(width).arg(height);
        return std::nullopt;
    }
    TRegionMask mask
        = ContiguousRegion(picture, static_cast<int>(region.X), static_cast<int>(region.Y), job.RegionRules);
    if (job.Grow > 0)
        mask.Grow(job.Grow);
    return mask;
}

// Colours a strip of a picture, its rows `first` ... on, by every step in
// turn: what the whole picture's steps do to those rows. False, with the
// engine's error code set, where a step was refused.
bool ColourStrip(const TBatchJob& job, TBitmap& strip, int first, int height, QString& refused)
{
    std::vector<std::optional<TRegionMask>> masks(job.Regions.size());
    for (const TBatchStep& step : job.Steps) {
        bool done = true;
        if (step.Region < 0) {
            done = step.Mix ? MixBitmap(strip, step.Colour) : FillBitmap(strip, step.Colour);
        } else {
            std::optional<TRegionMask>& mask = masks[static_cast<std::size_t>(step.Region)];
            if (!mask)
                mask = ShapeRows(job, job.Regions[static_cast<std::size_t>(step.Region)], strip.Width(), height, first,
                    strip.Height());
            if (!mask->Empty())
                done = step.Mix ? MixBitmapIn(strip, *mask, step.Colour) : FillBitmapIn(strip, *mask, step.Colour);
        }
        if (!done) {
            refused = step.Mix ? QStringLiteral("--mix") : QStringLiteral("--fill");
            refused = TBatchRunTexts::tr("%1 with %2 was refused (error %3)")
                          .arg(refused, step.Argument)
                          .arg(GetLastError());
            return false;
        }
    }
    return true;
}

// How a picture read, coloured and written a strip at a time ended.
enum class TStreamEnd { Written, ReadFailed, Failed };

// FUELLFARBE_STRIPS=0 takes the whole road everywhere, and
// FUELLFARBE_STRIPS=N streams in strips of N rows and fails a picture that
// does not stream, so that the tests and the benchmark hold the two roads
// side by side; -1 where it is not set, the run's own choice.
int AskedStripRows()
{
    static const int asked = [] {
        bool given = false;
        const int rows = qEnvironmentVariableIntValue("FUELLFARBE_STRIPS", &given);
        return given && rows >= 0 ? rows : -1;
    }();
    return asked;
}

// The rows of a streamed strip: about 4 MiB of them, at least one.
int StripRows(const TStripReader& reader)
{
    const int asked = AskedStripRows();
    const std::size_t rowBytes = TBitmap(reader.Width, 1, reader.PixelFormat).RowStride();
    const std::size_t rows = asked > 0 ? static_cast<std::size_t>(asked) : (std::size_t { 4 } << 20) / rowBytes;
    return static_cast<int>(std::clamp<std::size_t>(rows, 1, static_cast<std::size_t>(reader.Height)));
}

// The memory a picture read a strip at a time takes: its strips on their
// way (three at most), their masks, and the writer's rows and bytes.
std::uint64_t StreamBytes(const TStripReader& reader)
{
    const std::uint64_t rowBytes = TBitmap(reader.Width, 1, reader.PixelFormat).RowStride();
    const std::uint64_t strip = rowBytes * static_cast<std::uint64_t>(StripRows(reader));
    return 4 * strip + 2 * StripEncoderBytes() + (std::uint64_t { 16 } << 20);
}

// Whether every row of the picture `reader` gives reads, a strip at a time
// in the memory of one.
bool ReadsToTheEnd(TStripReader& reader)
{
    const int stripRows = StripRows(reader);
    TBitmap strip(reader.Width, stripRows, reader.PixelFormat);
    for (int first = 0; first < reader.Height; first += stripRows)
        if (!reader.ReadRows(strip, std::min(stripRows, reader.Height - first)))
            return false;
    return true;
}

// Reads the picture a strip at a time on a thread of its own, which
// colours each strip too, while this one writes them: decoding, colouring
// and encoding overlap, and no more than three strips are held. A step
// refused fails it with `problem`; a read that fails leaves it to the
// whole road, which says why.
TStreamEnd StreamStrips(const TBatchJob& job, TStripReader& reader, TStripWriter& writer, QString& problem)
{
    const int height = reader.Height, stripRows = StripRows(reader);
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::pair<int, TBitmap>> ready; // the strips read and coloured, by their first row
    std::vector<TBitmap> spare;
    int held = 0; // the strips made, at most three
    bool readFailed = false, stepFailed = false, writing = true;
    bool ended = false; // the reader stopped early: no more strips come
    std::thread reading([&] {
        try {
            for (int first = 0; first < height; first += stripRows) {
                const int rows = std::min(stripRows, height - first);
                TBitmap strip(0, 0, reader.PixelFormat);
                {
                    std::unique_lock<std::mutex> guard(lock);
                    changed.wait(guard, [&] { return !writing || !spare.empty() || held < 3; });
                    if (!writing)
                        return;
                    if (!spare.empty() && spare.back().Height() == rows) {
                        strip = std::move(spare.back());
                        spare.pop_back();
                    } else {
                        ++held;
                    }
                }
                if (strip.Height() != rows)
                    strip = TBitmap(reader.Width, rows, reader.PixelFormat);
                QString refused;
                const bool read = reader.ReadRows(strip, rows);
                const bool coloured = read && ColourStrip(job, strip, first, height, refused);
                const std::lock_guard<std::mutex> guard(lock);
                if (!coloured) {
                    readFailed = !read;
                    stepFailed = read;
                    problem = refused;
                    ended = true;
                    changed.notify_all();
                    return;
                }
                ready.emplace_back(first, std::move(strip));
                changed.notify_all();
            }
        } catch (const std::exception& error) {
            const std::lock_guard<std::mutex> guard(lock);
            stepFailed = true;
            problem = QString::fromLocal8Bit(error.what());
            ended = true;
            changed.notify_all();
        }
    });
    bool written = true;
    {
        // However this side ends, a throw included, the reader is told to
        // stop and is waited for: a thread left running would end the
        // program.
        const auto stopReading = qScopeGuard([&] {
            {
                const std::lock_guard<std::mutex> guard(lock);
                writing = false;
            }
            changed.notify_all();
            if (reading.joinable())
                reading.join();
        });
        for (int done = 0; done < height && written;) {
            std::pair<int, TBitmap> next { -1, TBitmap(0, 0, reader.PixelFormat) };
            {
                std::unique_lock<std::mutex> guard(lock);
                changed.wait(guard, [&] { return !ready.empty() || ended; });
                if (ready.empty())
                    break;
                next = std::move(ready.front());
                ready.pop_front();
            }
            written = writer.WriteRows(next.second, next.second.Height());
            done += next.second.Height();
            const std::lock_guard<std::mutex> guard(lock);
            spare.push_back(std::move(next.second));
            changed.notify_all();
        }
    }
    if (readFailed)
        return TStreamEnd::ReadFailed;
    if (stepFailed || !written)
        return TStreamEnd::Failed;
    return TStreamEnd::Written;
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
    // Standard output that failed part way: the reason, as the system says it.
    auto tookPart = [&](const QString& why) {
        return failure(TBatchRunTexts::tr("standard output took only part of the result (%1)").arg(why));
    };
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
        // A stream's bytes, held in memory while it is coloured, go with
        // every estimate.
        std::uint64_t heldBytes = 0;
        const auto given = qScopeGuard([&] { FMemory.Give(estimate); });
        const auto take = [&](std::uint64_t bytes) -> std::optional<QString> {
            FMemory.Give(estimate);
            estimate = bytes + heldBytes;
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
        // The format the result is written in, by the content's format where
        // nothing else decides.
        const auto formatFor = [&](const QByteArray& contentFormat) {
            return !FJob.Format.isEmpty()                 ? FJob.Format
                : !FJob.OutputFile.isEmpty()              ? FormatForFileName(output)
                : ResultIsPng(FJob, input, contentFormat) ? QByteArray("png")
                                                          : contentFormat;
        };
        const auto reserve = [&](const QString& fileName) -> std::optional<QString> {
            QByteArray readFormat;
            std::uint64_t bytes = 0;
            if (const std::optional<QSize> size = PictureSizeOf(fileName, &readFormat))
                bytes = ColouringBytes(
                    static_cast<std::uint64_t>(size->width()) * static_cast<std::uint64_t>(size->height()), readFormat,
                    formatFor(readFormat));
            return take(bytes);
        };
        // A picture whose file and result stream (and which no step colours
        // by a contiguous region, found on the whole) is read, coloured and
        // written a strip at a time: its memory is that of a few strips,
        // whatever its size. A stream that fails to read goes the whole
        // road, whose messages say why.
        // A stream (standard input, a pipe) is held whole first, in memory,
        // and is then read as a file is.
        std::unique_ptr<THeldStream> held;
        if (fromStream) {
            TFileError error;
            held = THeldStream::Hold(input, shownName, error);
            if (!held) {
                outcome.Failure = fileFailure(error);
                return outcome;
            }
            heldBytes = held->Bytes();
        }
        const QString source = held ? held->Name() : input;
        const bool contiguous = std::any_of(FJob.Regions.begin(), FJob.Regions.end(),
            [](const TBatchRegion& region) { return region.Shape == TBatchRegion::TShape::At; });
        const int asked = AskedStripRows();
        std::unique_ptr<TStripReader> strips = contiguous || asked == 0 ? nullptr : OpenStripReader(source);
        if (strips && strips->PixelFormat != pf24bit && !FormatKeepsTransparency(formatFor(strips->Format)))
            strips.reset();
        TLoadedPicture picture;
        for (bool whole = !strips;; whole = true) {
            if (whole && asked > 0) {
                outcome.Failure = failure(QStringLiteral("not streamed (FUELLFARBE_STRIPS)"));
                return outcome;
            }
            if (whole) {
                strips.reset();
                if (const std::optional<QString> refusal = reserve(source)) {
                    outcome.Failure = failure(*refusal);
                    return outcome;
                }
                picture = LoadPictureFile(source);
                if (picture.Error && held)
                    picture.Error.FileName = shownName;
                if (picture.Error) {
                    outcome.Failure = fileFailure(picture.Error);
                    return outcome;
                }
                // Each region is found when the first step that colours it
                // runs, and serves every step after it.
                std::vector<std::optional<TRegionMask>> regions(FJob.Regions.size());
                for (const TBatchStep& step : FJob.Steps) {
                    bool done = false;
                    if (step.Region < 0) {
                        done = step.Mix ? MixBitmap(picture.Bitmap, step.Colour)
                                        : FillBitmap(picture.Bitmap, step.Colour);
                    } else {
                        std::optional<TRegionMask>& region = regions[static_cast<std::size_t>(step.Region)];
                        if (!region) {
                            QString problem;
                            region = RegionIn(
                                FJob, FJob.Regions[static_cast<std::size_t>(step.Region)], picture.Bitmap, problem);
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
            } else {
                // No more than the whole road would take: a small picture
                // streamed holds no more than itself on its way.
                const std::uint64_t wholeBytes = ColouringBytes(
                    static_cast<std::uint64_t>(strips->Width) * static_cast<std::uint64_t>(strips->Height),
                    strips->Format, formatFor(strips->Format));
                if (const std::optional<QString> refusal = take(std::min(StreamBytes(*strips), wholeBytes))) {
                    outcome.Failure = failure(*refusal);
                    return outcome;
                }
                picture.Format = strips->Format;
                picture.Metadata = strips->Metadata;
                picture.Bitmap = TBitmap(0, 0, strips->PixelFormat);
                // The regions that choose nothing are refused before a row
                // is written, as the whole road refuses them, which reads
                // the picture first: a file that fails to read is the whole
                // road's to tell of.
                std::optional<QString> problem;
                for (const TBatchStep& step : FJob.Steps)
                    if (step.Region >= 0 && !problem)
                        problem = ShapeProblem(
                            FJob, FJob.Regions[static_cast<std::size_t>(step.Region)], strips->Width, strips->Height);
                if (problem && !ReadsToTheEnd(*strips))
                    continue;
                if (problem) {
                    outcome.Failure = failure(*problem);
                    return outcome;
                }
            }
            const int width = strips ? strips->Width : picture.Bitmap.Width();
            const int height = strips ? strips->Height : picture.Bitmap.Height();
            // The result's name once the content is known: a GIF named .jpg
            // goes to a PNG as well.
            const QString result = OutputFileName(FJob, input, picture.Format);
            if (result != output && !toStream) {
                for (const QString& other : FJob.Inputs)
                    if (LandingFile(result) == CanonicalName(other)) {
                        outcome.Failure = failure(TBatchRunTexts::tr("%1 would be written over %2, a picture this run "
                                                                     "reads")
                                                      .arg(result, other));
                        return outcome;
                    }
            }
            if (replace == TReplace::Never && (result != output || ResultIsPng(FJob, input)) && taken(result)) {
                outcome.Failure
                    = failure(TBatchRunTexts::tr("%1 is there already and is left as it is (--overwrite replaces it)")
                                  .arg(result));
                return outcome;
            }
            // Each file this run writes is written once: a result whose name
            // its content chose may land on another picture's.
            if (inFolder) {
                const std::lock_guard<std::mutex> guard(FClaimsLock);
                const QString key = LandingFile(result);
                if (const auto earlier = FClaims.constFind(key);
                    earlier != FClaims.constEnd() && earlier.value() != input) {
                    outcome.Failure = failure(TBatchRunTexts::tr("its result %1 is that of %2, which this run writes")
                                                  .arg(result, earlier.value()));
                    return outcome;
                }
                FClaims.insert(key, input);
            }
            const QByteArray format = formatFor(picture.Format);
            // A streamed picture's pixels are not there to look at: it
            // streams only where its transparency is kept or it has none.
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
                    outcome.Failure = failure(
                        TBatchRunTexts::tr("the folder %1 cannot be made (%2)")
                            .arg(QFileInfo(result).path(), QString::fromLocal8Bit(problem.message().c_str())));
                    return outcome;
                }
            }
            TFileError saved;
            if (strips) {
                // Streamed, the result goes out to standard output as it is
                // made, or into its file, which takes its name once whole.
                std::unique_ptr<TStripWriter> writer = toStream
                    ? CreateStripWriterTo(STDOUT_FILENO, TBatchRunTexts::tr("standard output"), format, width, height,
                        strips->PixelFormat, picture.Metadata, FJob.Quality, saved)
                    : CreateStripWriter(result, format, width, height, strips->PixelFormat, picture.Metadata,
                        FJob.Quality, replace, saved);
                if (!writer && !saved)
                    continue; // a result that does not stream: the whole road makes it
                if (writer) {
                    QString problem;
                    const TStreamEnd end = StreamStrips(FJob, *strips, *writer, problem);
                    // A file that fails part way is the whole road's to
                    // judge, unless part of its result went out to standard
                    // output already: a result file's bytes never had its
                    // name, and go with the writer.
                    if (end == TStreamEnd::ReadFailed && (!toStream || !writer->Started()))
                        continue;
                    if (end == TStreamEnd::ReadFailed) {
                        outcome.Failure = failure(TBatchRunTexts::tr("its picture fails part way: standard output "
                                                                     "took the part before"));
                        return outcome;
                    }
                    if (end == TStreamEnd::Failed && !problem.isEmpty()) {
                        outcome.Failure = failure(problem);
                        return outcome;
                    }
                    saved = writer->Finish();
                    // Standard output that fails has taken what went out
                    // before, as the whole road's copy to it says.
                    if (toStream
                        && (saved.Problem == TFileProblem::WriteFailed || saved.Problem == TFileProblem::DiskFull)) {
                        outcome.Failure = tookPart(saved.Detail);
                        return outcome;
                    }
                }
            } else {
                // Standard output takes the file the save writes into a
                // folder of its own: what reaches it is a whole file or,
                // where the writing fails, as much as went out before. The
                // folder is in memory where the system has one there
                // (/dev/shm) with room for twice the picture's bytes, as the
                // stream read in is: a file on disk would be written, synced
                // and read again.
                struct statvfs memory { };
                const bool roomInMemory = toStream && ::statvfs("/dev/shm", &memory) == 0
                    && ::access("/dev/shm", W_OK) == 0
                    && static_cast<std::uint64_t>(memory.f_bavail) * memory.f_frsize
                        > 2 * static_cast<std::uint64_t>(picture.Bitmap.ByteCount()) + (std::uint64_t { 64 } << 20);
                QTemporaryDir scratch((roomInMemory ? QStringLiteral("/dev/shm") : QDir::tempPath())
                    + QStringLiteral("/fuellfarbe-XXXXXX"));
                if (toStream && !scratch.isValid()) {
                    outcome.Failure = failure(
                        TBatchRunTexts::tr("no room for the result on its way out (%1)").arg(scratch.errorString()));
                    return outcome;
                }
                const QString written = toStream ? scratch.filePath(QStringLiteral("result")) : result;
                saved = SavePictureFile(
                    ImageView(picture.Bitmap), written, format, picture.Metadata, FJob.Quality, replace);
                if (toStream && !saved) {
                    if (const std::optional<QString> problem = CopyToStandardOutput(written)) {
                        outcome.Failure = tookPart(*problem);
                        return outcome;
                    }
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
            break;
        }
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

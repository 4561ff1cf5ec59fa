/*
 * Turns argv into a TCommandLine with one of three outcomes: an exit code for a program that is
 * done, a batch job to run, or the picture the window should open. ReadCommandLine first splits
 * off the options that belong to Qt, parses the rest, and answers help and version. --fill or
 * --mix then sends control through ReadBatchJob, which calls ReadSteps for the coloured steps and
 * fills in one TBatchJob; without either, the window's case follows. The first mistake ends the
 * reading: WrongCommandLine prints it on standard error, and its 2 travels up unchanged as the
 * exit code.
 */
#include "batch/TCommandLine.h"

#include "picturefiles/FileNames.h"
#include "picturefiles/TPictureFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <thread>

#include <cstdio>

#include <unistd.h>

namespace {

// The command line's texts, in the context its translations have.
struct MainTexts {
    // Gives the struct a static tr(), so the free functions here can translate without a QObject.
    // The context must stay "main", the same one the QT_TRANSLATE_NOOP marks below name, or their
    // texts would not be found in the translations.
    Q_DECLARE_TR_FUNCTIONS(main)
};

// Qt reads its options with one dash or two.
QString QtOptionName(const QString& argument)
{
    // The option lists below are spelled with one dash, so one of two leading dashes is dropped
    // before the lookup: "--platform" and "-platform" both become "-platform".
    QString name = argument;
    if (name.startsWith(QLatin1String("--")))
        name.remove(0, 1);
    return name;
}

// Qt's own options that take a value, which the application object reads.
bool IsQtOptionWithValue(const QString& argument)
{
    // An option in this list makes ReadCommandLine skip the argument after it too. If one that
    // takes a value stood among the flags instead, its value would be left over and read as a
    // picture's name.
    static const QStringList options = { "-platform", "-platformpluginpath", "-platformtheme", "-plugin",
        "-qmljsdebugger", "-qwindowgeometry", "-geometry", "-qwindowtitle", "-title", "-qwindowicon", "-icon", "-style",
        "-stylesheet", "-display", "-session", "-name", "-dialogs" };
    return options.contains(QtOptionName(argument));
}

// True for both kinds. ReadCommandLine asks this first, and only then whether a value follows.
bool IsQtOption(const QString& argument)
{
    static const QStringList flags = { "-reverse", "-widgetcount", "-nograb", "-dograb", "-sync", "-testability" };
    return flags.contains(QtOptionName(argument)) || IsQtOptionWithValue(argument);
}

// The window's options that Qt reads, for --help-all.
QString QtOptionsHelp()
{
    // This parser never parses anything: it is filled only for the aligned, wrapped list that its
    // helpText() lays out.
    QCommandLineParser parser;
    // QT_TRANSLATE_NOOP hands back its literal unchanged and only marks it for the translation
    // tools; the lookup happens here, in tr(). An empty `value` declares a flag, so its help line
    // shows no value name.
    auto add = [&](const QString& name, const char* description, const QString& value = {}) {
        parser.addOption(QCommandLineOption(name, MainTexts::tr(description), value));
    };
    add(QStringLiteral("platform"),
        QT_TRANSLATE_NOOP("main", "The window system to open the window on (xcb, wayland, offscreen)."),
        QStringLiteral("name"));
    add(QStringLiteral("platformpluginpath"),
        QT_TRANSLATE_NOOP("main", "The folder where the window system plugins are looked for."),
        QStringLiteral("path"));
    add(QStringLiteral("platformtheme"), QT_TRANSLATE_NOOP("main", "The desktop theme the window follows."),
        QStringLiteral("name"));
    add(QStringLiteral("plugin"), QT_TRANSLATE_NOOP("main", "An input device plugin to load as well."),
        QStringLiteral("name"));
    add(QStringLiteral("display"),
        QT_TRANSLATE_NOOP("main", "The X display to open the window on, in place of DISPLAY."),
        QStringLiteral("display"));
    add(QStringLiteral("geometry"), QT_TRANSLATE_NOOP("main", "The window's size and place (WIDTHxHEIGHT+X+Y)."),
        QStringLiteral("geometry"));
    add(QStringLiteral("title"), QT_TRANSLATE_NOOP("main", "The window's caption in the window system's lists."),
        QStringLiteral("title"));
    add(QStringLiteral("icon"), QT_TRANSLATE_NOOP("main", "The window's icon in the window system's lists."),
        QStringLiteral("file"));
    add(QStringLiteral("name"), QT_TRANSLATE_NOOP("main", "The program's name for the X resources."),
        QStringLiteral("name"));
    add(QStringLiteral("style"), QT_TRANSLATE_NOOP("main", "The widget style (Fusion, Windows)."),
        QStringLiteral("style"));
    add(QStringLiteral("stylesheet"), QT_TRANSLATE_NOOP("main", "A style sheet for the widgets."),
        QStringLiteral("file"));
    add(QStringLiteral("session"), QT_TRANSLATE_NOOP("main", "The session to restore."), QStringLiteral("session"));
    add(QStringLiteral("reverse"), QT_TRANSLATE_NOOP("main", "Lays the window out from right to left."));
    add(QStringLiteral("nograb"), QT_TRANSLATE_NOOP("main", "Never grabs the mouse or the keyboard."));
    add(QStringLiteral("sync"), QT_TRANSLATE_NOOP("main", "Talks to the X server synchronously, for debugging."));
    // The text starts with a usage line, an empty line and a heading line, and then come the
    // options. The cut below finds the first "\n\n", steps 2 past it to the start of the heading,
    // finds the line break that ends the heading, and keeps what follows. The translated heading
    // in the return line takes the place of the one cut off.
    QString text = parser.helpText();
    // The parser's own first lines (its usage) are not these options'.
    text = text.mid(text.indexOf(QLatin1Char('\n'), text.indexOf(QLatin1String("\n\n")) + 2) + 1);
    return MainTexts::tr("Qt's options for the window:") + QLatin1Char('\n') + text;
}

// The first line of a complaint, and the hint every complaint ends with.
int WrongCommandLine(const QString& complaint)
{
    // Standard error is used because standard output may be carrying a picture (-o -).
    std::fprintf(stderr, "fuellfarbe: %s\n%s\n", qPrintable(ShownName(complaint)),
        qPrintable(MainTexts::tr("Try 'fuellfarbe --help' for more information.")));
    // Returned so that a caller can complain and hand back the exit code in one statement; in the
    // functions that return std::optional<int>, the 2 becomes a set optional, which means "stop".
    return 2;
}

// The options that make the steps, in the order the command line gives
// them, each with its value: the parser keeps each option's values apart,
// and tells the order of the names.
std::vector<std::pair<QString, QString>> StepOptionsInOrder(const QCommandLineParser& parser)
{
    // Only these six depend on their place among each other. --tolerance, --diagonal and --grow
    // hold for the whole run and are read by name in ReadSteps.
    static const QStringList stepOptions = { QStringLiteral("fill"), QStringLiteral("mix"), QStringLiteral("region"),
        QStringLiteral("ellipse"), QStringLiteral("at"), QStringLiteral("whole") };
    std::vector<std::pair<QString, QString>> options;
    QHash<QString, qsizetype> taken;
    for (const QString& name : parser.optionNames())
        if (stepOptions.contains(name)) {
            // optionNames() has an entry for each time an option was given, while values() has all
            // the values of one name, so `taken` counts how many of a name's values are used up.
            // For "--fill red --mix blue --fill green" the names are fill, mix, fill; fill takes
            // index 0, mix its own index 0, fill index 1, which gives red, blue, green again.
            const QStringList values = parser.values(name);
            const qsizetype index = taken[name]++;
            // --whole has no value, so its list is empty and it gets an empty string.
            options.emplace_back(name, index < values.size() ? values[index] : QString());
        }
    return options;
}

// A whole number from `low` to `high`, or nullopt.
std::optional<std::int64_t> NumberIn(const QString& text, std::int64_t low, std::int64_t high)
{
    // At most 12 digits fit easily in 64 bits, so toLongLong() cannot overflow and the range check
    // below sees the true number. The pattern also keeps out spaces, fractions and an empty text.
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]{1,12}$"));
    if (!number.match(text).hasMatch())
        return std::nullopt;
    const std::int64_t value = text.toLongLong();
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// WIDTHxHEIGHT+X+Y, the offsets with either sign, as ImageMagick writes a
// geometry; nullopt for anything else or a size below 1.
std::optional<TRegionRectangle> RectangleFromArgument(const QString& argument)
{
    // The sign of each offset is required, as it is what separates the numbers, and it is captured
    // with the digits. "10x20-5+5" gives the captures 10, 20, -5 and +5.
    static const QRegularExpression geometry(
        QStringLiteral("^([0-9]{1,10})x([0-9]{1,10})([+-][0-9]{1,10})([+-][0-9]{1,10})$"));
    const QRegularExpressionMatch match = geometry.match(argument);
    if (!match.hasMatch())
        return std::nullopt;
    // Ten digits can spell numbers beyond 32 bits, such as 9999999999, which match the pattern and
    // are refused here. Sizes go up to 2147483647 and offsets to 2147483648 either way, so an
    // offset plus a size stays far inside 64 bits.
    constexpr std::int64_t limit = std::int64_t { 1 } << 31;
    const std::optional<std::int64_t> width = NumberIn(match.captured(1), 1, limit - 1);
    const std::optional<std::int64_t> height = NumberIn(match.captured(2), 1, limit - 1);
    const std::optional<std::int64_t> x = NumberIn(match.captured(3), -limit, limit);
    const std::optional<std::int64_t> y = NumberIn(match.captured(4), -limit, limit);
    if (!width || !height || !x || !y)
        return std::nullopt;
    // The place comes first here, while the argument gives the size first: "10x20-5+5" becomes {
    // -5, 5, 10, 20 }.
    return TRegionRectangle { *x, *y, *width, *height };
}

// The steps and their regions, in the order the command line gives them;
// the exit code of a complaint, or nullopt.
std::optional<int> ReadSteps(const QCommandLineParser& parser, TBatchJob& job)
{
    int region = -1; // the region option in force, in job.Regions; -1 every pixel
    // False while a region option still waits for its first step. It starts true so that the first
    // region option is accepted, and so that a command line without regions passes the check after
    // the loop.
    bool regionUsed = true;
    QString lastRegion;
    for (const auto& [name, value] : StepOptionsInOrder(parser)) {
        // The option with its value, put together again for the complaints; --whole has no value
        // and gets no trailing space.
        const QString written = QStringLiteral("--") + name + (value.isEmpty() ? QString() : QLatin1Char(' ') + value);
        if (name == u"fill" || name == u"mix") {
            const bool mix = name == u"mix";
            QString problem;
            const std::optional<TColor> colour = ColourFromArgument(value, problem);
            if (!colour)
                return WrongCommandLine(QStringLiteral("%1: %2").arg(written, problem));
            // The step keeps the index of the region in force at this point, so later region
            // options do not change it. "--fill red --at 3,4 --mix blue --whole --fill green"
            // makes steps with the regions -1, 0 and -1.
            job.Steps.push_back({ mix, *colour, value, region });
            // Set again by each further step, so any number of steps may share one region.
            regionUsed = true;
            continue;
        }
        // A second region option replaces the one before it, they do not add up, so "--at 1,1
        // --region 5x5+0+0 --fill red" would drop the --at without a word. It is refused instead,
        // naming both options.
        if (!regionUsed)
            return WrongCommandLine(MainTexts::tr("%1 is followed by %2 before any step: a region option chooses "
                                                  "the pixels of the --fill and --mix steps after it")
                                        .arg(lastRegion, written));
        lastRegion = written;
        regionUsed = false;
        // --whole needs no entry in job.Regions, but it counts as waiting for a step like the
        // others, as `regionUsed` was cleared above.
        if (name == u"whole") {
            region = -1;
            continue;
        }
        TBatchRegion chosen;
        chosen.Argument = written;
        if (name == u"at") {
            // Only the form is checked: no picture has been read yet, so its size is unknown here.
            // Ten digits with a sign fit in 64 bits.
            static const QRegularExpression point(QStringLiteral("^([+-]?[0-9]{1,10}),([+-]?[0-9]{1,10})$"));
            const QRegularExpressionMatch match = point.match(value);
            if (!match.hasMatch())
                return WrongCommandLine(
                    MainTexts::tr("%1: give X,Y, the column and the row of a pixel, counted from 0 at the top left")
                        .arg(written));
            chosen.Shape = TBatchRegion::TShape::At;
            chosen.X = match.captured(1).toLongLong();
            chosen.Y = match.captured(2).toLongLong();
        } else {
            // --region and --ellipse share one geometry; for the ellipse it is the rectangle
            // around it.
            const std::optional<TRegionRectangle> rectangle = RectangleFromArgument(value);
            if (!rectangle)
                return WrongCommandLine(MainTexts::tr("%1: give WIDTHxHEIGHT+X+Y, a width and a height of 1 or more "
                                                      "and the top left pixel (offsets may be negative: 10x10-5-5)")
                                            .arg(written));
            chosen.Shape = name == u"region" ? TBatchRegion::TShape::Rectangle : TBatchRegion::TShape::Ellipse;
            chosen.Rectangle = *rectangle;
        }
        // The region is added first, so its index is the new size less one: the first region gets
        // 0. Steps refer to regions by this index, so the order of job.Regions must not change
        // afterwards.
        job.Regions.push_back(chosen);
        region = static_cast<int>(job.Regions.size()) - 1;
    }
    // The check inside the loop runs only when another region option follows, so one left over at
    // the end is caught here.
    if (!regionUsed)
        return WrongCommandLine(
            MainTexts::tr("%1 comes after the last step: a region option chooses the pixels of the --fill and --mix "
                          "steps after it")
                .arg(lastRegion));
    // These last rules apply to all regions, wherever they stand on the command line. Where
    // --tolerance is not given, job.RegionRules keeps the value it came with. The 255 in the
    // complaint is plain text and has to follow MaxTolerance if that changes.
    if (parser.isSet(QStringLiteral("tolerance"))) {
        const std::optional<std::int64_t> tolerance
            = NumberIn(parser.value(QStringLiteral("tolerance")), 0, MaxTolerance);
        if (!tolerance)
            return WrongCommandLine(MainTexts::tr("--tolerance %1: give a number from 0 to 255")
                                        .arg(parser.value(QStringLiteral("tolerance"))));
        job.RegionRules.Tolerance = static_cast<int>(*tolerance);
    }
    job.RegionRules.Diagonal = parser.isSet(QStringLiteral("diagonal"));
    // As with --tolerance, the 100 in the complaint has to be kept equal to MaxGrow.
    if (parser.isSet(QStringLiteral("grow"))) {
        const std::optional<std::int64_t> grow = NumberIn(parser.value(QStringLiteral("grow")), 0, MaxGrow);
        if (!grow)
            return WrongCommandLine(
                MainTexts::tr("--grow %1: give a number from 0 to 100").arg(parser.value(QStringLiteral("grow"))));
        job.Grow = static_cast<int>(*grow);
    }
    return std::nullopt;
}

// The batch run the parsed options ask for, or the exit code of a
// complaint. Everything is checked here, before any file is touched.
std::optional<int> ReadBatchJob(const QCommandLineParser& parser, TBatchJob& job)
{
    // The complaint is already printed when it arrives here; only the exit code is passed on.
    if (std::optional<int> complaint = ReadSteps(parser, job))
        return complaint;
    job.Inputs = parser.positionalArguments();
    job.OutputFile = parser.value(QStringLiteral("output"));
    job.OutputFolder = parser.value(QStringLiteral("output-dir"));
    job.Quiet = parser.isSet(QStringLiteral("quiet"));
    job.KeepFolders = parser.isSet(QStringLiteral("keep-folders"));
    job.Overwrite = parser.isSet(QStringLiteral("overwrite"));
    job.Force = parser.isSet(QStringLiteral("force"));
    if (job.Inputs.isEmpty())
        return WrongCommandLine(MainTexts::tr("no picture file to colour"));
    // The two are equal when neither is given or both are, so this one test refuses both cases.
    // From here on exactly one of them is set, and an empty OutputFolder means -o.
    if (job.OutputFile.isEmpty() == job.OutputFolder.isEmpty())
        return WrongCommandLine(
            MainTexts::tr("name where the results go: -o FILE for one picture, or --output-dir DIR"));
    if (!job.OutputFile.isEmpty() && job.Inputs.size() > 1)
        return WrongCommandLine(MainTexts::tr("-o names the result of one picture; for several use --output-dir DIR"));
    // "-" is standard input as a picture and standard output as -o.
    if (job.Inputs.count(QStringLiteral("-")) > 1)
        return WrongCommandLine(MainTexts::tr("- (standard input) is read once: name it once"));
    // Together with the check for several pictures under -o, this leaves standard input as the
    // single input of a run that uses -o.
    if (job.Inputs.contains(QStringLiteral("-")) && !job.OutputFolder.isEmpty())
        return WrongCommandLine(MainTexts::tr(
            "- (standard input) has no name for --output-dir to give its result: name it with -o FILE or -o -"));
    // Standard output has no extension to take a format from, so --format is the only source for
    // it. The extension check further down can therefore leave "-" out.
    if (job.OutputFile == u"-") {
        if (!parser.isSet(QStringLiteral("format")))
            return WrongCommandLine(
                MainTexts::tr("-o - writes the result to standard output: name its format with --format EXT"));
        if (isatty(STDOUT_FILENO))
            return WrongCommandLine(MainTexts::tr(
                "-o - writes the picture to standard output, which is a terminal here: send it to a file or a pipe"));
    }
    if (!job.OutputFolder.isEmpty() && !NameIsFolder(job.OutputFolder))
        return WrongCommandLine(MainTexts::tr("%1 is no folder").arg(job.OutputFolder));
    // Both options only make sense for files placed in DIR. As one of -o and --output-dir is set
    // by now, the complaint can speak of -o.
    for (const char* folderOnly : { "keep-folders", "overwrite" })
        if (job.OutputFolder.isEmpty() && parser.isSet(QString::fromLatin1(folderOnly)))
            return WrongCommandLine(
                MainTexts::tr("--%1 goes with --output-dir; -o names a file that is replaced as it is")
                    .arg(QLatin1String(folderOnly)));
    // All inputs are tried before the run starts, so one path that cannot be placed under DIR
    // stops the whole run rather than failing half way through it.
    if (job.KeepFolders)
        for (const QString& input : std::as_const(job.Inputs))
            if (KeptPath(input).isEmpty())
                return WrongCommandLine(
                    MainTexts::tr("%1 climbs out of the current folder: --keep-folders places only pictures below "
                                  "it, or named from the root, under DIR")
                        .arg(input));
    if (parser.isSet(QStringLiteral("format"))) {
        job.FormatExtension = parser.value(QStringLiteral("format")).toLower();
        // A made-up file name sends EXT through the same lookup as real names, so "--format PNG"
        // (lowered to "png") and a result named x.png agree on the format. An empty EXT is refused
        // by a test of its own below.
        job.Format = FormatForFileName(QStringLiteral("picture.") + job.FormatExtension);
        if (job.FormatExtension.isEmpty() || !FormatIsWritable(job.Format))
            return WrongCommandLine(MainTexts::tr(
                "--format %1: no picture format of that name is written (png, jpg, tif, webp, bmp, ppm, ...)")
                                        .arg(parser.value(QStringLiteral("format"))));
        // A name whose extension names another format would hold bytes
        // that every program takes for what the name says.
        const QByteArray named = FormatForFileName(job.OutputFile);
        // Only a clear contradiction is refused: a name without an extension, or with one that
        // stands for no known format, may hold any format. The formats are compared by their
        // FormatName, so extensions that share a name there do not clash.
        if (!job.OutputFile.isEmpty() && !QFileInfo(job.OutputFile).suffix().isEmpty() && !named.isEmpty()
            && FormatName(named) != FormatName(job.Format))
            return WrongCommandLine(MainTexts::tr("-o %1 names the %2 format, and --format %3 the %4 format")
                                        .arg(job.OutputFile, FormatName(named),
                                            parser.value(QStringLiteral("format")), FormatName(job.Format)));
    } else if (!job.OutputFile.isEmpty() && job.OutputFile != u"-") {
        // Without --format the name alone decides the format, so it is checked now rather than
        // after the picture has been coloured. The empty QSize stands in because no picture has
        // been read yet.
        if (TFileError refusal = CheckSavable(QSize(), FormatForFileName(job.OutputFile), job.OutputFile))
            return WrongCommandLine(DescribeFileError(refusal));
    }
    if (parser.isSet(QStringLiteral("quality"))) {
        bool number = false;
        // toInt() gives 0 and clears `number` for a text that is no whole number. Without
        // --quality the job keeps its own default, which is not touched here.
        job.Quality = parser.value(QStringLiteral("quality")).toInt(&number);
        if (!number || job.Quality < 1 || job.Quality > 100)
            return WrongCommandLine(MainTexts::tr("--quality %1: give a number from 1 to 100")
                                        .arg(parser.value(QStringLiteral("quality"))));
    }
    // hardware_concurrency() may return 0 where the number of cores is unknown; the run still
    // needs one job.
    job.Jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (parser.isSet(QStringLiteral("jobs"))) {
        bool number = false;
        job.Jobs = parser.value(QStringLiteral("jobs")).toInt(&number);
        // Tells a number the user asked for from the machine's default, which the value of Jobs
        // alone cannot show.
        job.JobsGiven = true;
        if (!number || job.Jobs < 1)
            return WrongCommandLine(
                MainTexts::tr("--jobs %1: give a number of 1 or more").arg(parser.value(QStringLiteral("jobs"))));
    }
    // With --output-dir no input is written over, its own result or
    // another's: only -o overwrites a file that is read. Two inputs whose
    // results land in one file are not both written: the first is, the
    // later one is refused when its turn comes. Each result is held against
    // the file it lands in.
    job.ResultOf.assign(static_cast<std::size_t>(job.Inputs.size()), -1);
    // With -o this part is skipped and each ResultOf entry stays -1, which means that no earlier
    // input has the same result file.
    if (!job.OutputFolder.isEmpty()) {
        QHash<QString, QString> inputAt; // by the file an input is
        // The table is filled completely before any result is looked up, so a result that would
        // land on a picture named later on the command line is found too. Inputs that do not exist
        // are left out, as there is no file to protect.
        for (const QString& input : std::as_const(job.Inputs))
            if (NameExists(input))
                inputAt.insert(CanonicalName(input), input);
        // Maps a result's file to the first input that lands there. With a/x.png, b/x.png and
        // c/x.png all landing in DIR/x.png, ResultOf becomes -1, 0, 0: the entry is never
        // replaced, so each later one points at the first.
        QHash<QString, int> writtenBy;
        for (qsizetype index = 0; index < job.Inputs.size(); ++index) {
            const QString& input = job.Inputs[index];
            // Looked up among the CanonicalName keys above, so the file that would really be
            // written is compared, not the spelling of its path.
            const QString key = LandingFile(OutputFileName(job, input));
            if (const auto read = inputAt.constFind(key); read != inputAt.constEnd()) {
                // The key belongs to some input; this tells whether it is the same picture, as
                // with --output-dir naming the folder it lies in, or another one, and words the
                // complaint to match.
                if (CanonicalName(input) == key)
                    return WrongCommandLine(
                        MainTexts::tr("%1 would be written over itself: name a picture as its own result with -o")
                            .arg(input));
                return WrongCommandLine(
                    MainTexts::tr("%1 would be written over %2, a picture this run reads").arg(input, read.value()));
            }
            if (const auto earlier = writtenBy.constFind(key); earlier != writtenBy.constEnd())
                job.ResultOf[static_cast<std::size_t>(index)] = earlier.value();
            else
                writtenBy.insert(key, static_cast<int>(index));
        }
    }
    return std::nullopt;
}

} // namespace

// Both setters are static and work before an application object exists, which lets ReadCommandLine
// call this first.
void NameTheProgram()
{
    QCoreApplication::setApplicationName(QStringLiteral("fuellfarbe"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FUELLFARBE_VERSION));
}

// Needs no application object. Of the result, ExitCode is set when the program should end at once,
// Batch when pictures are to be coloured without a window, and otherwise Picture holds the file to
// open; a caller has to look at the first two before it opens the window.
TCommandLine ReadCommandLine(int argc, char* argv[])
{
    NameTheProgram();
    // Taken as names are: a picture's name of bytes that are no UTF-8
    // reaches its file, where Qt's own reading would put U+FFFD in them.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << FileNameFromBytes(argv[i]);
    // Qt's own options stay for the application object, which takes them out.
    TCommandLine result;
    // The parser takes the first entry for the program's name and skips it, so it has to be there.
    // value(0) gives an empty string instead of failing where argc is 0.
    QStringList ours = { arguments.value(0) };
    for (int i = 1; i < arguments.size(); ++i) {
        // Everything from "--" on is passed to the parser untouched, so a picture named "-style"
        // can still be given after it. The "--" itself goes along, as the parser needs it too to
        // read the rest as names.
        if (arguments[i] == QLatin1String("--")) {
            ours << arguments.mid(i);
            break;
        }
        if (IsQtOption(arguments[i])) {
            // The value leaves together with its option: "-platform offscreen a.png" hands only
            // a.png to the parser and sets Platform to "offscreen".
            if (IsQtOptionWithValue(arguments[i])) {
                // As Qt does: the last one with a value counts.
                if (QtOptionName(arguments[i]) == QLatin1String("-platform") && i + 1 < arguments.size())
                    result.Platform = arguments[i + 1];
                // Where the option is the last argument this steps past the end, and the loop
                // simply stops.
                ++i;
            }
            continue;
        }
        ours << arguments[i];
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(
        MainTexts::tr("Colours a picture: fills it with a colour or mixes a colour into it.\n"
                      "Without a picture the window opens with its built-in photograph.")
        + QStringLiteral("\n\n")
        + MainTexts::tr(
            "With --fill or --mix it colours picture files without a window, each step in the order given:\n"
            "  fuellfarbe --fill COLOUR [--mix COLOUR ...] -o RESULT PICTURE\n"
            "  fuellfarbe --mix COLOUR [--fill COLOUR ...] --output-dir DIR [--keep-folders] PICTURE...\n"
            "  fuellfarbe --at X,Y --fill COLOUR [--region WxH+X+Y --mix COLOUR ...] -o RESULT PICTURE\n"
            "COLOUR is #rgb, #rrggbb, a colour name (red, cornflowerblue) or a colour code\n"
            "(0x000000FF for red, 0x8000000F for the button face). Exit status: 0 when every\n"
            "picture was written, 1 when any failed, 2 for a wrong command line."));
    // addHelpOption() declares --help-all as well, but returns only the option for --help; that is
    // why --help-all is asked for by its name below.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // The names of the six step options, from here to --whole, must match the list in
    // StepOptionsInOrder: one missing there would be parsed and then make no step.
    parser.addOption({ QStringLiteral("fill"),
        MainTexts::tr("Fills the pixels with COLOUR (every pixel, or the region option's before it); the alpha stays."),
        MainTexts::tr("COLOUR") });
    parser.addOption({ QStringLiteral("mix"),
        MainTexts::tr(
            "ORs COLOUR's blue, green and red bytes into the pixels (every pixel, or the region option's before it)."),
        MainTexts::tr("COLOUR") });
    parser.addOption({ QStringLiteral("region"),
        MainTexts::tr("Limits the --fill and --mix steps after it to the rectangle of WIDTHxHEIGHT pixels whose top "
                      "left pixel is X, Y (10x20+5+5; offsets may be negative), clipped to the picture."),
        MainTexts::tr("WxH+X+Y") });
    parser.addOption({ QStringLiteral("ellipse"),
        MainTexts::tr("Limits the steps after it to the pixels whose centres lie in the ellipse inscribed in that "
                      "rectangle."),
        MainTexts::tr("WxH+X+Y") });
    parser.addOption({ QStringLiteral("at"),
        MainTexts::tr("Limits the steps after it to the contiguous region at pixel X, Y (0, 0 is the top left of "
                      "the picture as it opens): the pixels reached from it through pixels whose every byte differs "
                      "from its own by at most the tolerance. It is found once, before the first step after it."),
        MainTexts::tr("X,Y") });
    parser.addOption({ QStringLiteral("whole"), MainTexts::tr("The steps after it colour every pixel again.") });
    parser.addOption({ QStringLiteral("tolerance"),
        MainTexts::tr("How far, 0 to 255, each byte of a pixel may lie from the clicked pixel's for --at (16 "
                      "without it), for the whole run."),
        MainTexts::tr("T") });
    parser.addOption({ QStringLiteral("diagonal"),
        MainTexts::tr("With --at, pixels that touch at a corner are connected too, not only those that share an "
                      "edge.") });
    parser.addOption({ QStringLiteral("grow"),
        MainTexts::tr("Widens every region by N pixels, 0 to 100, in every direction (0 without it): the fringe of "
                      "smoothed edges is coloured too."),
        MainTexts::tr("N") });
    // Either name sets the same option, so the code asks only for "output", also when -o was
    // typed.
    parser.addOption({ { QStringLiteral("o"), QStringLiteral("output") },
        MainTexts::tr(
            "Writes the one picture's result to FILE, in the format its extension names (PNG where it has none). "
            "The picture itself is written over only where FILE names it. - writes standard output, in the format "
            "--format names."),
        MainTexts::tr("FILE") });
    parser.addOption({ QStringLiteral("output-dir"),
        MainTexts::tr("Writes each picture's result into DIR under the picture's own name, in its own format."),
        MainTexts::tr("DIR") });
    parser.addOption({ QStringLiteral("keep-folders"),
        MainTexts::tr("With --output-dir, writes each result under the picture's own path in DIR (a/b.png to "
                      "DIR/a/b.png), making the folders it needs.") });
    parser.addOption({ QStringLiteral("overwrite"),
        MainTexts::tr("With --output-dir, replaces files that are in DIR already; without it they are left as they "
                      "are and their pictures fail.") });
    parser.addOption({ QStringLiteral("force"),
        MainTexts::tr("Writes a picture over itself even where its format loses part of it (other pages or frames, "
                      "transparency, more than 8 bits a channel, EXIF, comment, colour profile).") });
    parser.addOption({ QStringLiteral("format"),
        MainTexts::tr("Writes the results in the format of the extension EXT (png, jpg, tif, webp, bmp, ...); with "
                      "--output-dir the names get that extension."),
        MainTexts::tr("EXT") });
    parser.addOption({ QStringLiteral("quality"),
        MainTexts::tr(
            "The quality 1 to 100 of JPEG, WebP, AVIF, HEIC and JPEG XL results (all but JPEG lossless at 100); "
            "without it as the window saves: a JPEG's own quality, a lossless WebP, AVIF or JPEG XL stays "
            "lossless, else 90."),
        MainTexts::tr("N") });
    parser.addOption({ { QStringLiteral("j"), QStringLiteral("jobs") },
        MainTexts::tr("Colours N pictures at the same time (the machine's cores without it)."), MainTexts::tr("N") });
    parser.addOption(
        { { QStringLiteral("q"), QStringLiteral("quiet") }, MainTexts::tr("Shows no progress, even on a terminal.") });
    // This only feeds the help text. The parser does not count positional arguments, so how many
    // pictures are allowed is checked by hand, in ReadBatchJob and at the end of this function.
    parser.addPositionalArgument(MainTexts::tr("PICTURE"),
        MainTexts::tr("The one picture file the window opens (PNG, JPEG, BMP, GIF, TIFF, WebP, ...); with --fill or "
                      "--mix, any number of picture files to colour, - for standard input, and pipes."),
        MainTexts::tr("[PICTURE...]"));
    // parse() reports an error and returns, where process() would end the program itself; the exit
    // code stays in the caller's hands.
    if (!parser.parse(ours)) {
        result.ExitCode = WrongCommandLine(parser.errorText());
        return result;
    }
    // Answered before any value is checked, so "--help --fill nonsense" prints the help and exits
    // with 0. An option the parser does not know has already been refused above.
    const bool helpAll = parser.isSet(QStringLiteral("help-all"));
    if (parser.isSet(help) || helpAll) {
        // Without an application object the parser cannot know the program's name.
        QString text = parser.helpText();
        text.replace(QLatin1String("<executable_name>"), QLatin1String("fuellfarbe"));
        if (helpAll)
            text += QLatin1Char('\n') + QtOptionsHelp();
        // Help that was asked for is a result and goes to standard output; complaints go to
        // standard error.
        std::fputs(qPrintable(text), stdout);
        result.ExitCode = 0;
        return result;
    }
    if (parser.isSet(version)) {
        std::printf("fuellfarbe %s\n", FUELLFARBE_VERSION);
        result.ExitCode = 0;
        return result;
    }
    if (parser.isSet(QStringLiteral("fill")) || parser.isSet(QStringLiteral("mix"))) {
        TBatchJob job;
        // The job is moved into the result only when it is complete, so Batch stays unset after a
        // complaint.
        if (std::optional<int> complaint = ReadBatchJob(parser, job))
            result.ExitCode = complaint;
        else
            result.Batch = std::move(job);
        return result;
    }
    // Without a step these options would have no effect, so they are refused rather than ignored.
    // A new option for batch runs has to be added to this list too. The long name is the one
    // reported: -o appears as --output.
    for (const char* batchOnly : { "region", "ellipse", "at", "whole", "tolerance", "diagonal", "grow", "output",
             "output-dir", "keep-folders", "overwrite", "force", "format", "quality", "jobs", "quiet" })
        if (parser.isSet(QString::fromLatin1(batchOnly))) {
            result.ExitCode
                = WrongCommandLine(MainTexts::tr("--%1 goes with --fill or --mix, which colour files without a window")
                                       .arg(QLatin1String(batchOnly)));
            return result;
        }
    const QStringList pictures = parser.positionalArguments();
    if (pictures.size() > 1) {
        result.ExitCode = WrongCommandLine(MainTexts::tr("only one picture can be opened at a time"));
        return result;
    }
    // Empty where no picture was named; the window then opens with its built-in photograph, as the
    // help says.
    result.Picture = pictures.value(0);
    return result;
}

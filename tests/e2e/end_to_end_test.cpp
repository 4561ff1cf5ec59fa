// The built program on a desktop (X server and window manager), driven with
// real mouse clicks and keys through xdotool and read back from screenshots.

#include "bmp_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <optional>

namespace {

// The program may run under a checker, named with its options in
// FUELLFARBE_E2E_WRAPPER (valgrind, say); then everything takes longer.
QStringList Wrapper()
{
    return qEnvironmentVariable("FUELLFARBE_E2E_WRAPPER").split(' ', Qt::SkipEmptyParts);
}

// Built with the sanitizers, the program starts and works several times
// slower: a window may take longer than 10 s to show on a busy machine.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int OwnPatienceSeconds = 20;
#else
constexpr int OwnPatienceSeconds = 5;
#endif

int PatienceSeconds()
{
    return Wrapper().isEmpty() ? OwnPatienceSeconds : 120;
}

QString RunCommand(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(PatienceSeconds() * 4000) || process.exitCode() != 0)
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(' ').toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

QImage Screenshot()
{
    QProcess import;
    import.start("import", { "-window", "root", "png:-" });
    import.waitForFinished(20000);
    return QImage::fromData(import.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
}

// The visible windows whose name matches `name`, waited for until there
// are at least `count`. A search can fail on its own while another window
// is being destroyed (xdotool walks the tree and meets a BadWindow), so it
// is simply asked again.
QStringList WaitForWindows(const QString& name, int count = 1)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(PatienceSeconds() * 2);
    QStringList windows;
    do {
        QProcess search;
        search.start("xdotool", { "search", "--onlyvisible", "--name", name });
        search.waitForFinished();
        windows = QString::fromLocal8Bit(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        if (windows.size() >= count)
            return windows;
        QThread::msleep(100);
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << "no window named " << name.toStdString() << " (" << windows.size() << " of " << count << ")";
    return windows;
}

using TPicturePredicate = std::function<bool(const QImage& screen)>;

// Waits until the screen shows what `shows` looks for.
bool EventuallyShows(const TPicturePredicate& shows)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(PatienceSeconds());
    do {
        if (shows(Screenshot()))
            return true;
        QThread::msleep(100);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        Start({}, "^Form1$");
        ASSERT_TRUE(EventuallyShows([&](const QImage& screen) { return PictureIs(screen, Initial()); }));
    }

    // Starts the program with `arguments` and waits for its window, found by
    // its caption.
    void Start(const QStringList& arguments, const QString& caption)
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X server with a window manager";
        QStringList command = Wrapper() << PROGRAM_FILE << arguments;
        // A home of its own, so that whatever the program writes there shows.
        ASSERT_TRUE(FHome.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", FHome.path());
        for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" })
            environment.remove(name);
        FProgram.setProcessEnvironment(environment);
        FProgram.setProcessChannelMode(QProcess::ForwardedChannels);
        FProgram.start(command.takeFirst(), command);
        ASSERT_TRUE(FProgram.waitForStarted());
        FWindow = WaitForWindows(caption).value(0);
        ASSERT_FALSE(FWindow.isEmpty());
        // The inside of the window, on the screen (xwininfo reports it
        // exactly; xdotool's geometry counts the frame in twice).
        const QString info = RunCommand("xwininfo", { "-id", FWindow });
        auto value = [&](const char* name) {
            return QRegularExpression(QString("%1:\\s+(-?\\d+)").arg(name)).match(info).captured(1).toInt();
        };
        FInside
            = QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"));
    }

    void TearDown() override
    {
        if (FProgram.state() == QProcess::NotRunning)
            return;
        FProgram.kill();
        FProgram.waitForFinished();
    }

    // Where the window's components are, relative to its inside.
    static constexpr QRect PictureArea { 2, 4, 256, 192 };
    static constexpr QPoint SwatchCorner { 75, 221 };

    void Click(QPoint insidePoint)
    {
        const QPoint at = FInside.topLeft() + insidePoint;
        RunCommand(
            "xdotool", { "mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1" });
    }
    void ClickFill() { Click({ 152 + 37, 238 + 12 }); }
    void ClickChoose() { Click({ 48 + 46, 248 + 12 }); }
    void ClickMix() { Click({ 152 + 37, 264 + 12 }); }

    void Keys(const QStringList& keys)
    {
        QStringList arguments = { "key", "--delay", "50" };
        RunCommand("xdotool", arguments + keys);
    }
    // Opens the chooser, types a colour into its HTML field, adds it to the
    // custom colours if asked, and closes it with `closingKey`: Return
    // confirms, Escape cancels.
    void PickInChooser(const QString& colour, const QString& closingKey, bool addToCustomColours = false)
    {
        ClickChoose();
        WaitForChooser();
        Keys({ "alt+h", "ctrl+a" });
        RunCommand("xdotool", { "type", "--delay", "50", colour });
        if (addToCustomColours)
            Keys({ "alt+a", "alt+h" });
        Keys({ closingKey });
    }
    void WaitForChooser() { WaitForWindows(ChooserTitle); }
    void WaitForChooserClosed()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(PatienceSeconds());
        while (std::chrono::steady_clock::now() < deadline) {
            QProcess search;
            search.start("xdotool", { "search", "--onlyvisible", "--name", ChooserTitle });
            search.waitForFinished();
            if (search.exitCode() != 0)
                return; // no such window any more
            QThread::msleep(100);
        }
        ADD_FAILURE() << "the colour chooser did not close";
    }
    static constexpr const char* ChooserTitle = "^Select Colou?r$";

    // The picture on the screen, pixel by pixel, against red-green-blue bytes.
    bool PictureIs(const QImage& screen, const std::vector<std::uint8_t>& rgb) const
    {
        const QPoint origin = FInside.topLeft() + PictureArea.topLeft();
        for (int y = 0; y < PictureArea.height(); ++y)
            for (int x = 0; x < PictureArea.width(); ++x) {
                const QRgb shown = screen.pixel(origin + QPoint(x, y));
                const std::size_t at = (static_cast<std::size_t>(y) * PictureArea.width() + x) * 3;
                if (qRed(shown) != rgb[at] || qGreen(shown) != rgb[at + 1] || qBlue(shown) != rgb[at + 2])
                    return false;
            }
        return true;
    }
    bool SwatchIs(const QImage& screen, QColor colour) const
    {
        return screen.pixelColor(FInside.topLeft() + SwatchCorner) == colour;
    }

    static const std::vector<std::uint8_t>& Initial()
    {
        static const TBmpFile file = TBmpFile::Read(INITIAL_PICTURE_FILE);
        return file.Rgb;
    }
    static std::vector<std::uint8_t> Everywhere(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
    {
        std::vector<std::uint8_t> rgb;
        for (std::size_t i = 0; i < Initial().size(); i += 3)
            rgb.insert(rgb.end(), { red, green, blue });
        return rgb;
    }

    // Every file below the program's home, by its path there.
    QStringList FilesInHome() const
    {
        QStringList files;
        QDirIterator walk(FHome.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (walk.hasNext())
            files << QDir(FHome.path()).relativeFilePath(walk.next());
        return files;
    }

    QTemporaryDir FHome;
    QProcess FProgram;
    QString FWindow;
    QRect FInside;
};

TEST_F(EndToEnd, OpensAtItsPlaceWithTheInitialPictureAndARedSwatch)
{
    // The outer frame: the inside widened by the frame the window manager reports.
    const QStringList extents
        = RunCommand("xprop", { "-id", FWindow, "_NET_FRAME_EXTENTS" }).section('=', 1).split(',', Qt::SkipEmptyParts);
    ASSERT_EQ(extents.size(), 4);
    const int left = extents[0].toInt(), right = extents[1].toInt(), top = extents[2].toInt(),
              bottom = extents[3].toInt();
    EXPECT_EQ(
        QRect(FInside.x() - left, FInside.y() - top, FInside.width() + left + right, FInside.height() + top + bottom),
        QRect(535, 243, 272, 322));
    EXPECT_TRUE(SwatchIs(Screenshot(), Qt::red));
}

TEST_F(EndToEnd, MixThenFillThenChooseWhiteAndCancel)
{
    ClickMix();
    std::vector<std::uint8_t> mixed = Initial();
    for (std::size_t i = 0; i < mixed.size(); i += 3)
        mixed[i] = 0xFF;
    EXPECT_TRUE(EventuallyShows([&](const QImage& screen) { return PictureIs(screen, mixed); }));

    ClickFill();
    EXPECT_TRUE(EventuallyShows([&](const QImage& screen) { return PictureIs(screen, Everywhere(0xFF, 0, 0)); }));

    // A custom colour is what Qt's chooser would keep for the next run.
    PickInChooser("#ffffff", "Return", true);
    EXPECT_TRUE(EventuallyShows([&](const QImage& screen) { return SwatchIs(screen, Qt::white); }));

    ClickMix();
    EXPECT_TRUE(EventuallyShows([&](const QImage& screen) { return PictureIs(screen, Everywhere(0xFF, 0xFF, 0xFF)); }));

    // Cancelling the chooser after picking green in it keeps the white swatch.
    PickInChooser("#00ff00", "Escape");
    WaitForChooserClosed();
    EXPECT_TRUE(SwatchIs(Screenshot(), Qt::white));

    // Closing the window ends the program cleanly.
    RunCommand("xdotool", { "windowactivate", "--sync", FWindow });
    Keys({ "alt+F4" });
    ASSERT_TRUE(FProgram.waitForFinished(PatienceSeconds() * 6000));
    EXPECT_EQ(FProgram.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(FProgram.exitCode(), 0);

    // The run kept nothing for the next one.
    EXPECT_EQ(FilesInHome().join(", ").toStdString(), "");
}

TEST_F(EndToEnd, UndoBringsThePictureBackAndRedoTheFill)
{
    ClickFill();
    const std::vector<std::uint8_t> red = Everywhere(0xFF, 0, 0);
    EXPECT_TRUE(EventuallyShows([&](const QImage& screen) { return PictureIs(screen, red); }));
    Keys({ "ctrl+z" });
    EXPECT_TRUE(EventuallyShows([&](const QImage& screen) { return PictureIs(screen, Initial()); }));
    Keys({ "ctrl+y" });
    EXPECT_TRUE(EventuallyShows([&](const QImage& screen) { return PictureIs(screen, red); }));
    Keys({ "ctrl+z" });
    EXPECT_TRUE(EventuallyShows([&](const QImage& screen) { return PictureIs(screen, Initial()); }));
    Keys({ "ctrl+shift+z" });
    EXPECT_TRUE(EventuallyShows([&](const QImage& screen) { return PictureIs(screen, red); }));
}

TEST_F(EndToEnd, FirstSpaceFillsWithoutAnyClickOrTab)
{
    // With the pointer over the window, keys reach it even where no window
    // manager gives it the focus; the first tab stop, "Fuellen", has it.
    const QPoint over = FInside.topLeft() + PictureArea.center();
    RunCommand("xdotool", { "mousemove", "--sync", QString::number(over.x()), QString::number(over.y()) });
    Keys({ "space" });
    EXPECT_TRUE(EventuallyShows([&](const QImage& screen) { return PictureIs(screen, Everywhere(0xFF, 0, 0)); }));
}

// The program started on a picture of one's own, with transparency: the
// logo's transparent part shows the window's colour, a fill keeps the shape,
// and the result is saved through Qt's file dialog with typed keys.
class EndToEndOwnPicture : public EndToEnd {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FFolder.isValid());
        QImage logo(Width, Height, QImage::Format_ARGB32);
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                logo.setPixel(x, y, qRgba(x * 6, y * 8, 0x40, AlphaAt(x, y)));
        ASSERT_TRUE(logo.save(FFolder.filePath("logo.png")));
        Start({ FFolder.filePath("logo.png") }, "^logo.png - Form1$");
        ASSERT_TRUE(EventuallyShows(
            [&](const QImage& screen) { return ShownIs(screen, [&](int x, int y) { return logo.pixel(x, y); }); }));
    }

    static constexpr int Width = 40, Height = 30;
    // Opaque on the left, clear in the middle, every other alpha on the right.
    static int AlphaAt(int x, int y) { return x < 15 ? 255 : x < 25 ? 0 : (y * Width + x) * 7 % 256; }

    // The opaque and the clear parts of the picture on the screen against
    // `colour`; the clear part shows the window's colour.
    bool ShownIs(const QImage& screen, const std::function<QRgb(int x, int y)>& colour) const
    {
        const QPoint origin = FInside.topLeft() + PictureArea.topLeft();
        const QRgb window = screen.pixel(FInside.topLeft() + QPoint(Width + 20, 10));
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < 25; ++x) {
                const QRgb expected = AlphaAt(x, y) == 255 ? colour(x, y) | 0xFF000000 : window;
                if (screen.pixel(origin + QPoint(x, y)) != expected)
                    return false;
            }
        return true;
    }

    // A menu has opened once the red picture under `point` is covered.
    void WaitForMenuOver(QPoint point)
    {
        ASSERT_TRUE(EventuallyShows([&](const QImage& screen) { return screen.pixel(point) != qRgb(0xFF, 0, 0); }));
    }

    QTemporaryDir FFolder;
};

TEST_F(EndToEndOwnPicture, FillKeepsTheShapeAndSaveAsKeepsEveryPixelAndAlpha)
{
    ClickFill();
    EXPECT_TRUE(EventuallyShows(
        [&](const QImage& screen) { return ShownIs(screen, [](int, int) { return qRgb(0xFF, 0, 0); }); }));
    WaitForWindows("^logo.png\\* - Form1$");

    // Save as..., from the picture's context menu, into a new file.
    const QPoint picture = FInside.topLeft() + PictureArea.topLeft() + QPoint(10, 10);
    RunCommand(
        "xdotool", { "mousemove", "--sync", QString::number(picture.x()), QString::number(picture.y()), "click", "3" });
    WaitForMenuOver(picture + QPoint(4, 4));
    Keys({ "Down", "Down", "Down", "Return" });
    // Typed keys go to the dialog once it has the focus.
    const QString dialog = WaitForWindows("^Save picture as$").value(0);
    RunCommand("xdotool", { "windowactivate", "--sync", dialog });
    QThread::msleep(Wrapper().isEmpty() ? 100 : 2000);
    const QString saved = FFolder.filePath("filled.png");
    Keys({ "ctrl+a" });
    RunCommand("xdotool", { "type", "--delay", "20", saved });
    Keys({ "Return" });
    WaitForWindows("^filled.png - Form1$");

    const QImage file = QImage(saved).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(file.size(), QSize(Width, Height));
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            ASSERT_EQ(file.pixel(x, y), qRgba(0xFF, 0, 0, AlphaAt(x, y))) << "at " << x << ", " << y;

    // Copy from the menu key's menu; another program reads the clipboard.
    Keys({ "Menu" });
    WaitForMenuOver(FInside.topLeft() + PictureArea.topLeft() + QPoint(12, 12));
    Keys({ "Down", "Down", "Down", "Down", "Return" });
    QThread::msleep(300);
    QProcess xclip;
    xclip.start("xclip", { "-selection", "clipboard", "-t", "image/png", "-o" });
    ASSERT_TRUE(xclip.waitForFinished(PatienceSeconds() * 2000));
    const QImage pasted = QImage::fromData(xclip.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(pasted.size(), QSize(Width, Height));
    EXPECT_EQ(pasted.pixel(3, 3), qRgba(0xFF, 0, 0, 255));
    EXPECT_EQ(qAlpha(pasted.pixel(20, 3)), 0);
    EXPECT_EQ(qAlpha(pasted.pixel(33, 7)), AlphaAt(33, 7));

    // Saved: closing asks nothing.
    RunCommand("xdotool", { "windowactivate", "--sync", FWindow });
    Keys({ "alt+F4" });
    ASSERT_TRUE(FProgram.waitForFinished(PatienceSeconds() * 6000));
    EXPECT_EQ(FProgram.exitCode(), 0);
    // The file dialog kept no history and no last folder.
    EXPECT_EQ(FilesInHome().join(", ").toStdString(), "");
}

// The view of the picture, opened with its key over a picture of one's own:
// at 100 % it shows the picture dot for dot, follows a fill in the main
// window, takes the main window's undo key, and closes with Esc.
class EndToEndView : public EndToEnd {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FFolder.isValid());
        // No two pixels alike, so that the picture is found at one place only
        // and a shift by a pixel shows.
        FPicture = QImage(Width, Height, QImage::Format_RGB32);
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                FPicture.setPixel(x, y, qRgb(x % 256, y, (x / 256) * 64 + 17));
        ASSERT_TRUE(FPicture.save(FFolder.filePath("view.png")));
        Start({ FFolder.filePath("view.png") }, "^view.png - Form1$");
    }

    static constexpr int Width = 300, Height = 200;
    static constexpr const char* ViewTitle = "^view.png \\(300 x 200\\) 100%$";

    // Where the picture's top-left pixel shows inside the view's window, if
    // the whole picture shows there pixel for pixel as `colour` says.
    std::optional<QPoint> FindInView(const QImage& screen, const std::function<QRgb(int x, int y)>& colour) const
    {
        const QRgb first = colour(0, 0) | 0xFF000000;
        for (int y = FView.top(); y + Height <= FView.bottom() + 1; ++y)
            for (int x = FView.left(); x + Width <= FView.right() + 1; ++x) {
                if (screen.pixel(x, y) != first)
                    continue;
                bool all = true;
                for (int v = 0; v < Height && all; ++v)
                    for (int u = 0; u < Width && all; ++u)
                        all = screen.pixel(x + u, y + v) == (colour(u, v) | 0xFF000000);
                if (all)
                    return QPoint(x, y);
            }
        return std::nullopt;
    }

    // Opens the view with its key from the main window: its window, and
    // its inside on the screen in FView; empty where it did not show.
    QString OpenView()
    {
        RunCommand("xdotool", { "windowactivate", "--sync", FWindow });
        Keys({ "F8" });
        const QString view = WaitForWindows(ViewTitle).value(0);
        if (view.isEmpty())
            return view;
        const QString info = RunCommand("xwininfo", { "-id", view });
        auto value = [&](const char* name) {
            return QRegularExpression(QString("%1:\\s+(-?\\d+)").arg(name)).match(info).captured(1).toInt();
        };
        FView = QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"));
        return view;
    }

    bool WindowGone(const QString& name)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(PatienceSeconds());
        while (std::chrono::steady_clock::now() < deadline) {
            QProcess search;
            search.start("xdotool", { "search", "--onlyvisible", "--name", name });
            search.waitForFinished();
            if (search.exitCode() != 0)
                return true;
            QThread::msleep(100);
        }
        return false;
    }

    QTemporaryDir FFolder;
    QImage FPicture;
    QRect FView; // the inside of the view's window, on the screen
};

TEST_F(EndToEndView, OpensWithItsKeyShowsThePixelsFollowsAFillUndoesAndClosesWithEscape)
{
    const QString view = OpenView();
    ASSERT_FALSE(view.isEmpty());
    ASSERT_GE(FView.width(), Width);
    ASSERT_GE(FView.height(), Height);

    // 100 %: every picture pixel once, at one place.
    const auto picture = [&](int x, int y) { return FPicture.pixel(x, y); };
    std::optional<QPoint> at;
    ASSERT_TRUE(EventuallyShows([&](const QImage& screen) { return (at = FindInView(screen, picture)).has_value(); }));

    // A fill from the main window's button shows in the view at once.
    ClickFill();
    const auto red = [](int, int) { return qRgb(0xFF, 0, 0); };
    EXPECT_TRUE(EventuallyShows([&](const QImage& screen) { return FindInView(screen, red) == at; }));

    // Ctrl+Z pressed in the view undoes the fill in both windows.
    RunCommand("xdotool", { "windowactivate", "--sync", view });
    Keys({ "ctrl+z" });
    EXPECT_TRUE(EventuallyShows([&](const QImage& screen) { return FindInView(screen, picture) == at; }));
    WaitForWindows("^view.png - Form1$");

    // Esc closes the view; the program runs on.
    RunCommand("xdotool", { "windowactivate", "--sync", view });
    Keys({ "Escape" });
    EXPECT_TRUE(WindowGone(ViewTitle));
    EXPECT_EQ(FProgram.state(), QProcess::Running);
}

// Below 100 % a mix from the main window shows in the view (its pyramid and
// the window's preview made in the mix's pass); the view zooms in and pans
// with its keys, closes with Esc, and the program then ends cleanly (under
// memcheck: with no invalid access and nothing lost).
TEST_F(EndToEndView, ZoomsOutFollowsAMixZoomsInPansClosesAndTheProgramEndsCleanly)
{
    RunCommand("xdotool", { "windowactivate", "--sync", FWindow });
    Keys({ "F8" });
    const QString view = WaitForWindows(ViewTitle).value(0);
    ASSERT_FALSE(view.isEmpty());
    RunCommand("xdotool", { "windowactivate", "--sync", view });
    Keys({ "minus" });
    ASSERT_FALSE(WaitForWindows("^view.png \\(300 x 200\\) 84%$").isEmpty());
    const QString info = RunCommand("xwininfo", { "-id", view });
    auto value = [&](const char* name) {
        return QRegularExpression(QString("%1:\\s+(-?\\d+)").arg(name)).match(info).captured(1).toInt();
    };
    const QPoint centre(
        value("Absolute upper-left X") + value("Width") / 2, value("Absolute upper-left Y") + value("Height") / 2);
    // The picture's red is x % 256, never full at the centre; the mix makes
    // every red byte full, and so every mean of them.
    ASSERT_TRUE(EventuallyShows([&](const QImage& screen) { return qRed(screen.pixel(centre)) < 0xF0; }));
    ClickMix();
    EXPECT_TRUE(EventuallyShows([&](const QImage& screen) { return qRed(screen.pixel(centre)) == 0xFF; }));

    RunCommand("xdotool", { "windowactivate", "--sync", view });
    Keys({ "plus", "plus", "plus", "plus", "plus", "plus", "plus", "plus", "plus", "plus" });
    EXPECT_FALSE(WaitForWindows("^view.png \\(300 x 200\\) 476%$").isEmpty());
    Keys({ "Right", "Right", "Down", "Next", "Left", "Up" });
    // Undone from the view, the picture is as saved: closing asks nothing.
    Keys({ "ctrl+z" });
    EXPECT_TRUE(EventuallyShows([&](const QImage& screen) { return qRed(screen.pixel(centre)) < 0xF0; }));
    WaitForWindows("^view.png - Form1$");
    Keys({ "Escape" });
    EXPECT_TRUE(WindowGone("^view.png \\(300 x 200\\)"));

    RunCommand("xdotool", { "windowactivate", "--sync", FWindow });
    Keys({ "alt+F4" });
    ASSERT_TRUE(FProgram.waitForFinished(PatienceSeconds() * 6000));
    EXPECT_EQ(FProgram.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(FProgram.exitCode(), 0);
}

// The view's tools with real input: rectangles dragged with R, added with
// Shift and taken away with Ctrl, then "Fuellen" in the main window fills
// only that selection; its dashed outline shows in the view and is never
// saved. Then U selects the region at a click, O picks a colour into the
// swatch, Shift+B fills the region at a click within the selection, and
// Ctrl+Shift+A takes the selection away.
TEST_F(EndToEndView, SelectsWithTheToolsFillsOnlyTheSelectionAndSavesNoOutline)
{
    const QString view = OpenView();
    ASSERT_FALSE(view.isEmpty());
    const auto original = [&](int x, int y) { return FPicture.pixel(x, y); };
    std::optional<QPoint> at;
    ASSERT_TRUE(EventuallyShows([&](const QImage& screen) { return (at = FindInView(screen, original)).has_value(); }));

    // Drags in the view, from one picture pixel to another, with modifiers held.
    const auto drag = [&](QPoint from, QPoint to, const QString& modifier) {
        const QPoint a = *at + from, b = *at + to, middle = (a + b) / 2;
        QStringList arguments;
        if (!modifier.isEmpty())
            arguments << "keydown" << modifier;
        arguments << "mousemove"
                  << "--sync" << QString::number(a.x()) << QString::number(a.y()) << "mousedown"
                  << "1"
                  << "mousemove"
                  << "--sync" << QString::number(middle.x()) << QString::number(middle.y()) << "mousemove"
                  << "--sync" << QString::number(b.x()) << QString::number(b.y()) << "mouseup"
                  << "1";
        if (!modifier.isEmpty())
            arguments << "keyup" << modifier;
        RunCommand("xdotool", arguments);
    };
    const auto click = [&](QPoint pixel) {
        const QPoint a = *at + pixel;
        RunCommand("xdotool", { "mousemove", "--sync", QString::number(a.x()), QString::number(a.y()), "click", "1" });
    };
    const auto dash = [](QRgb pixel) { return pixel == qRgb(0, 0, 0) || pixel == qRgb(255, 255, 255); };
    const auto shown = [&](const QImage& screen, int x, int y) { return screen.pixel(*at + QPoint(x, y)); };

    // A: columns 10 to 59, rows 10 to 39; B added: 100 to 119, 10 to 29;
    // C taken away: 20 to 29, 15 to 24. A drag covers the pixels from the
    // one pressed on up to the one before the release.
    const auto selected = [](int x, int y) {
        const bool a = x >= 10 && x < 60 && y >= 10 && y < 40, b = x >= 100 && x < 120 && y >= 10 && y < 30;
        const bool c = x >= 20 && x < 30 && y >= 15 && y < 25;
        return (a || b) && !c;
    };
    RunCommand("xdotool", { "windowactivate", "--sync", view });
    Keys({ "r" });
    drag({ 10, 10 }, { 60, 40 }, {});
    ASSERT_TRUE(EventuallyShows([&](const QImage& screen) { return dash(shown(screen, 10, 25)); }));
    drag({ 100, 10 }, { 120, 30 }, "shift");
    ASSERT_TRUE(EventuallyShows([&](const QImage& screen) { return dash(shown(screen, 100, 20)); }));
    drag({ 20, 15 }, { 30, 25 }, "ctrl");
    ASSERT_TRUE(EventuallyShows([&](const QImage& screen) { return dash(shown(screen, 25, 25)); }));

    // Fuellen in the main window: red inside, the outline along the inner
    // edge, every other pixel as it was.
    RunCommand("xdotool", { "windowactivate", "--sync", FWindow });
    ClickFill();
    const auto filledAsSelected = [&](const QImage& screen) {
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                const QRgb pixel = shown(screen, x, y);
                if (!selected(x, y)) {
                    if (pixel != (original(x, y) | 0xFF000000))
                        return false;
                    continue;
                }
                const bool edge
                    = !selected(x - 1, y) || !selected(x + 1, y) || !selected(x, y - 1) || !selected(x, y + 1);
                if (edge ? !dash(pixel) : pixel != qRgb(255, 0, 0))
                    return false;
            }
        return true;
    };
    EXPECT_TRUE(EventuallyShows(filledAsSelected));

    // Saved, the file holds the fill and no outline.
    Keys({ "ctrl+s" });
    WaitForWindows("^view.png - Form1$");
    ASSERT_TRUE(EventuallyShows([&](const QImage&) {
        const QImage saved(FFolder.filePath("view.png"));
        return !saved.isNull() && saved.pixel(40, 12) == qRgb(255, 0, 0);
    }));
    const QImage saved = QImage(FFolder.filePath("view.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(saved.size(), QSize(Width, Height));
    int wrong = 0;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            wrong += saved.pixel(x, y) != (selected(x, y) ? qRgb(255, 0, 0) : original(x, y) | 0xFF000000);
    EXPECT_EQ(wrong, 0);

    // U: the region at 200, 150 (each pixel differs from its neighbours by
    // one step, so a tolerance of 16 takes 184 ... 216 x 134 ... 166).
    RunCommand("xdotool", { "windowactivate", "--sync", view });
    Keys({ "u" });
    click({ 200, 150 });
    EXPECT_TRUE(EventuallyShows([&](const QImage& screen) {
        return dash(shown(screen, 184, 150)) && dash(shown(screen, 216, 150)) && !dash(shown(screen, 183, 150))
            && shown(screen, 10, 25) == qRgb(255, 0, 0);
    }));
    // O: the colour of pixel 250, 5 becomes the fill colour.
    Keys({ "o" });
    click({ 250, 5 });
    RunCommand("xdotool", { "windowactivate", "--sync", FWindow });
    EXPECT_TRUE(EventuallyShows([&](const QImage& screen) { return SwatchIs(screen, QColor(250, 5, 17)); }));
    // Shift+B at 190, 140: its region (174 ... 206 x 124 ... 156) within the
    // selection is filled with it.
    RunCommand("xdotool", { "windowactivate", "--sync", view });
    Keys({ "shift+b" });
    click({ 190, 140 });
    const QRgb picked = qRgb(250, 5, 17);
    EXPECT_TRUE(EventuallyShows([&](const QImage& screen) {
        return shown(screen, 195, 145) == picked && shown(screen, 205, 155) == picked
            && shown(screen, 178, 130) == (original(178, 130) | 0xFF000000)
            && shown(screen, 210, 160) == (original(210, 160) | 0xFF000000);
    }));
    // Ctrl+Shift+A: no outline any more.
    Keys({ "ctrl+shift+a" });
    EXPECT_TRUE(EventuallyShows([&](const QImage& screen) {
        return shown(screen, 190, 150) == picked && shown(screen, 216, 150) == (original(216, 150) | 0xFF000000);
    }));
}

// A picture argument that cannot be opened: the window opens with the
// built-in picture, and a message beside it says why.
class EndToEndBadArgument : public EndToEnd {
protected:
    void SetUp() override { Start({ "/no/such/picture.png" }, "^Form1$"); }
};

TEST_F(EndToEndBadArgument, OpensWithTheBuiltInPictureAndSaysWhy)
{
    // The message is a window of its own, with the window's caption.
    const QStringList windows = WaitForWindows("^Form1$", 2);
    ASSERT_EQ(windows.size(), 2) << "no message beside the window";
    // Return goes to the message once it has the focus (on a slow run it may
    // not have it yet, and Return would press the window's first button).
    const QString message = windows.value(windows.indexOf(FWindow) == 0 ? 1 : 0);
    // Return presses the focused button of whichever window is active: it is
    // sent only once the window manager has made the message the active one.
    const auto active = [] {
        QProcess query;
        query.start("xdotool", { "getactivewindow" });
        query.waitForFinished(PatienceSeconds() * 1000);
        return QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(PatienceSeconds());
    while (active() != message && std::chrono::steady_clock::now() < deadline) {
        RunCommand("xdotool", { "windowactivate", "--sync", message });
        QThread::msleep(100);
    }
    ASSERT_EQ(active(), message) << "the message never became the active window";
    QThread::msleep(Wrapper().isEmpty() ? 300 : 2000);
    // Once it is read and closed, the built-in picture is there.
    Keys({ "Return" });
    EXPECT_TRUE(EventuallyShows([&](const QImage& screen) { return PictureIs(screen, Initial()); }));
}

// The program on a Wayland desktop: Debian's weston, nested in the test's X
// server (its X11 back end, drawn without a GPU), so that xdotool's real
// keys and clicks reach weston, which hands them to the program. Qt picks
// its Wayland platform by itself. The compositor places the window, so the
// test finds it on the screen by its picture.
class EndToEndWayland : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs an X server to nest weston in";
        ASSERT_TRUE(FRuntime.isValid() && FHome.isValid());
        QFile::setPermissions(FRuntime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", FRuntime.path());
        FCompositor.setProcessEnvironment(environment);
        FCompositor.setProcessChannelMode(QProcess::MergedChannels);
        FCompositor.setStandardOutputFile(FRuntime.filePath("weston.log"));
        FCompositor.start("weston",
            { "--backend=x11-backend.so", "--use-pixman", "--socket=fuellfarbe-wayland", "--width=800", "--height=600",
                "--idle-time=0" });
        ASSERT_TRUE(FCompositor.waitForStarted());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Patience);
        while (FScreen.isEmpty() && std::chrono::steady_clock::now() < deadline) {
            // weston's window on the X server, once its socket is there.
            if (QFile::exists(FRuntime.filePath("fuellfarbe-wayland"))) {
                const QString tree = RunCommand("xwininfo", { "-root", "-tree" });
                const QRegularExpressionMatch window
                    = QRegularExpression("(0x[0-9a-f]+) \"Weston Compositor").match(tree);
                if (window.hasMatch()) {
                    FWeston = window.captured(1);
                    const QString info = RunCommand("xwininfo", { "-id", FWeston });
                    auto value = [&](const char* name) {
                        return QRegularExpression(QString("%1:\\s+(-?\\d+)").arg(name)).match(info).captured(1).toInt();
                    };
                    FScreen = QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"),
                        value("Height"));
                }
            }
            QThread::msleep(100);
        }
        ASSERT_FALSE(FScreen.isEmpty()) << "weston did not start; its log is "
                                        << FRuntime.filePath("weston.log").toStdString();

        ParkPointer();

        environment.remove("DISPLAY");
        environment.remove("QT_QPA_PLATFORM");
        environment.insert("WAYLAND_DISPLAY", "fuellfarbe-wayland");
        environment.insert("XDG_SESSION_TYPE", "wayland");
#if defined(__SANITIZE_ADDRESS__)
        // Mesa's software driver, which Qt's Wayland platform opens for EGL,
        // keeps a block from its one-time set-up and is unloaded before the
        // leak check, which then cannot name it for a suppression. This run
        // checks the program's memory accesses; the runs on X check leaks.
        QString options = environment.value("ASAN_OPTIONS");
        environment.insert("ASAN_OPTIONS", options + (options.isEmpty() ? "" : ":") + "detect_leaks=0");
#endif
        environment.insert("HOME", FHome.path());
        FProgram.setProcessEnvironment(environment);
        FProgram.setProcessChannelMode(QProcess::ForwardedChannels);
        FProgram.start(PROGRAM_FILE, {});
        ASSERT_TRUE(FProgram.waitForStarted());
    }

    void TearDown() override
    {
        for (QProcess* process : { &FProgram, &FCompositor })
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
    }

    // weston draws the pointer into its screen; it is kept in the bottom
    // left corner, where no window is placed.
    void ParkPointer() const
    {
        MovePointer(QPoint(4, FScreen.height() - 4));
    }

    // Moves the pointer to a point of weston's screen. Points and pictures go
    // by weston's window, wherever the window manager has put it by now.
    void MovePointer(QPoint point) const
    {
        RunCommand("xdotool",
            { "mousemove", "--sync", "--window", FWeston, QString::number(point.x()), QString::number(point.y()) });
    }
    // Puts the pointer on the X screen outside weston's window: at the
    // screen's top-left corner, or past the window's right edge where the
    // window lies there.
    void LeaveWeston() const
    {
        if (FScreen.contains(0, 0))
            MovePointer(QPoint(FScreen.width() + 10, 0));
        else
            RunCommand("xdotool", { "mousemove", "--sync", "0", "0" });
    }
    // weston's screen: its window's inside on the X server.
    QImage WestonScreen() const
    {
        QProcess import;
        import.start("import", { "-window", FWeston, "png:-" });
        import.waitForFinished(20000);
        return QImage::fromData(import.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
    }

    // Where on weston's screen the picture area shows `rgb`, if anywhere.
    static std::optional<QPoint> FindPicture(const QImage& screen, const std::vector<std::uint8_t>& rgb)
    {
        const int width = 256, height = 192;
        auto matches = [&](QPoint origin) {
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const QRgb shown = screen.pixel(origin.x() + x, origin.y() + y);
                    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
                    if (qRed(shown) != rgb[at] || qGreen(shown) != rgb[at + 1] || qBlue(shown) != rgb[at + 2])
                        return false;
                }
            return true;
        };
        for (int y = 0; y + height <= screen.height(); ++y)
            for (int x = 0; x + width <= screen.width(); ++x)
                if (screen.pixel(x, y) == qRgb(rgb[0], rgb[1], rgb[2]) && matches({ x, y }))
                    return QPoint(x, y);
        return std::nullopt;
    }

    std::optional<QPoint> EventuallyFindPicture(const std::vector<std::uint8_t>& rgb) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Patience);
        do {
            if (std::optional<QPoint> found = FindPicture(WestonScreen(), rgb))
                return found;
            QThread::msleep(200);
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

    static constexpr int Patience = 60; // seconds for each step: far above a quiet machine's 1 or 2
    QTemporaryDir FRuntime { QDir::tempPath() + "/fuellfarbe-wayland-XXXXXX" }, FHome;
    QProcess FCompositor, FProgram;
    QString FWeston;
    QRect FScreen;
};

TEST_F(EndToEndWayland, OpensAtItsDefinedSizeFillsAndClosesWithExitCodeZero)
{
    static const TBmpFile initial = TBmpFile::Read(INITIAL_PICTURE_FILE);
    const std::optional<QPoint> picture = EventuallyFindPicture(initial.Rgb);
    if (!picture) { // kept for a look
        FRuntime.setAutoRemove(false);
        WestonScreen().save(FRuntime.filePath("screen.png"));
    }
    ASSERT_TRUE(picture) << "the window never showed its picture on weston; the screen was "
                         << FRuntime.filePath("screen.png").toStdString();
    // The inside of the window, from the picture's place in it (2, 4), and
    // Qt's own window decoration around it (3 pixels at the sides, 30 at the
    // top): together the definition's 272 x 322.
    const QPoint inside = *picture - QPoint(2, 4);
    const QRect frame(inside - QPoint(3, 30), QSize(272, 322));
    const QImage before = WestonScreen();
    EXPECT_EQ(before.pixelColor(inside + QPoint(75, 221)), QColor(Qt::red)) << "the swatch is not where it belongs";
    // Just outside the frame, on either side, is weston's background, not the window.
    EXPECT_NE(before.pixel(frame.topRight() + QPoint(2, frame.height() / 2)),
        before.pixel(frame.topRight() + QPoint(-2, frame.height() / 2)));
    EXPECT_NE(before.pixel(frame.bottomLeft() + QPoint(frame.width() / 2, 2)),
        before.pixel(frame.bottomLeft() + QPoint(frame.width() / 2, -2)));

    // The first tab stop, Fuellen, has the focus: Space fills.
    RunCommand("xdotool", { "windowactivate", "--sync", FWeston });
    ParkPointer();
    RunCommand("xdotool", { "key", "--window", FWeston, "space" });
    std::vector<std::uint8_t> red;
    for (std::size_t i = 0; i < initial.Rgb.size(); i += 3)
        red.insert(red.end(), { 255, 0, 0 });
    const std::optional<QPoint> filled = EventuallyFindPicture(red);
    ASSERT_TRUE(filled) << "Space did not fill the picture";
    EXPECT_EQ(*filled, *picture);

    // The decoration's close button, 17 pixels in from the frame's right
    // edge and 15 down from its top. weston's X11 back end moves its
    // pointer by the differences between the motions it sees, and may have
    // missed one: the pointer leaves its window and comes back in, where
    // weston takes the point it enters at as it is, and the click waits
    // until weston draws its pointer there (it tells the window of the
    // pointer as it moves the pointer, before the click comes). A click that
    // closed nothing is made again. On a busy machine each step may take
    // long: every wait is for its event, bounded far above a quiet
    // machine's time, and a failure names the step that never came.
    const QPoint close = frame.topRight() + QPoint(-17, 15);
    const QRect underPointer(close, QSize(12, 16)); // where weston's arrow is drawn from its tip
    const QImage away = WestonScreen().copy(underPointer);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Patience * 6);
    bool closed = false;
    std::string lastStep = "no click was made";
    for (int attempt = 0; attempt < 5 && !closed && std::chrono::steady_clock::now() < deadline; ++attempt) {
        LeaveWeston();
        MovePointer(close);
        bool shown = false;
        const auto shownBy = std::chrono::steady_clock::now() + std::chrono::seconds(Patience);
        while (!shown && std::chrono::steady_clock::now() < shownBy) {
            shown = WestonScreen().copy(underPointer) != away;
            if (!shown)
                QThread::msleep(50);
        }
        if (!shown) {
            lastStep = "weston never drew its pointer on the close button";
            continue;
        }
        RunCommand("xdotool", { "click", "1" });
        closed = FProgram.waitForFinished(Patience * 1000);
        lastStep = "the program did not end after the click on the close button";
        // Its window gone, the click was taken: no other click would help,
        // and the program is waited for as long as the step may take.
        if (!closed && !FindPicture(WestonScreen(), red)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            closed = FProgram.waitForFinished(static_cast<int>(std::max<std::int64_t>(left.count(), 1000)));
            lastStep = "its window went, and the program did not end";
            break;
        }
    }
    if (!closed && FProgram.state() != QProcess::NotRunning) {
        // Where the program hangs, for whoever reads the failure.
        QProcess gdb;
        gdb.start("gdb", { "-p", QString::number(FProgram.processId()), "-batch", "-ex", "thread apply all bt" });
        if (gdb.waitForFinished(Patience * 1000))
            std::cerr << "the program's threads:\n"
                      << gdb.readAllStandardOutput().toStdString() << gdb.readAllStandardError().toStdString() << "\n";
    }
    if (!closed) {
        std::cerr << RunCommand("xwininfo", { "-id", FWeston }).toStdString() << "\n"
                  << RunCommand("xdotool", { "getmouselocation" }).toStdString() << "\n";
        FRuntime.setAutoRemove(false);
        WestonScreen().save(FRuntime.filePath("screen.png"));
    }
    ASSERT_TRUE(closed) << "the window did not close (" << lastStep << "); the screen was "
                        << FRuntime.filePath("screen.png").toStdString();
    EXPECT_EQ(FProgram.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(FProgram.exitCode(), 0);
}

} // namespace

int main(int argc, char* argv[])
{
    // QImage and QProcess need an application object, not a window.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "history/picture_history.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Bytes a row of `width` 24-bit pixels takes, padded to whole words.
std::uint64_t RowBytes(int width)
{
    return (static_cast<std::uint64_t>(width) * 3 + 3) / 4 * 4;
}

// A window's use of the history, on pictures of one row whose first byte
// names them: each operation makes a new picture in a buffer the history
// hands out, and records the one it replaced.
class TDriver {
public:
    explicit TDriver(std::uint64_t budget)
        : History(budget)
    {
        Current.ScanLine(0)[0] = 0;
        History.Reset(0, true);
    }

    bool Operate(std::uint8_t value)
    {
        std::optional<TBitmap> next = History.TakeBuffer(Current.Width(), Current.Height(), pf24bit);
        if (!next)
            return false;
        next->ScanLine(0)[0] = value;
        TBitmap before = std::exchange(Current, std::move(*next));
        return History.Record(std::move(before), 0);
    }
    // A pasted picture: made outside the history, of any width.
    bool Paste(std::uint8_t value, int width)
    {
        TBitmap pasted(width, 1, pf24bit);
        pasted.ScanLine(0)[0] = value;
        return History.Record(std::exchange(Current, std::move(pasted)), 0);
    }
    // An operation refused once it had its buffer: the buffer goes back.
    bool Refuse()
    {
        std::optional<TBitmap> next = History.TakeBuffer(Current.Width(), Current.Height(), pf24bit);
        if (!next)
            return false;
        History.GiveBack(std::move(*next));
        return true;
    }
    void Undo() { Current = History.Undo(std::move(Current)); }
    void Redo() { Current = History.Redo(std::move(Current)); }
    int Shown() const { return Current.ScanLine(0)[0]; }

    TPictureHistory History;
    TBitmap Current { 1, 1, pf24bit };
};

// The same sequences on the plainest model: a list of pictures, where in it
// the current one stands, and the span of it still kept. Whatever must go
// for the budget, the undo levels nearest the current picture stay as long
// as they fit, and what is left to redo only with the room they leave.
struct TModel {
    struct TPicture {
        int Value;
        int Width;
    };
    std::uint64_t Budget;
    std::vector<TPicture> Pictures { { 0, 1 } };
    std::size_t At = 0;
    std::size_t Oldest = 0; // the oldest picture undo still reaches
    std::size_t Newest = 0; // the farthest picture redo still reaches
    long Saved = 0; // where the saved picture stands; -1 for none

    std::uint64_t UndoBytes() const
    {
        std::uint64_t bytes = 0;
        for (std::size_t i = Oldest; i < At; ++i)
            bytes += RowBytes(Pictures[i].Width);
        return bytes;
    }
    std::uint64_t KeptBytes() const
    {
        std::uint64_t bytes = UndoBytes();
        for (std::size_t i = At + 1; i <= Newest; ++i)
            bytes += RowBytes(Pictures[i].Width);
        return bytes;
    }
    void Trim()
    {
        while (KeptBytes() > Budget) {
            if (Newest > At)
                --Newest;
            else
                ++Oldest;
        }
    }
    void EndRedo()
    {
        Pictures.resize(At + 1);
        Newest = At;
        if (Saved > static_cast<long>(At))
            Saved = -1;
    }
    void Operate(int value, int width)
    {
        EndRedo();
        Pictures.push_back({ value, width });
        ++At;
        Newest = At;
        Trim();
    }
    bool Undo()
    {
        if (At == Oldest)
            return false;
        --At;
        Trim();
        return true;
    }
    bool Redo()
    {
        if (At == Newest)
            return false;
        ++At;
        Trim();
        return true;
    }
    // A refused operation has still taken its buffer: a state to redo of
    // the current picture's size, or else the oldest state where the step's
    // own state would have pushed it out. Nothing is left to redo after it.
    void Refuse()
    {
        const int width = Pictures[At].Width;
        bool undone = false;
        for (std::size_t i = At + 1; i <= Newest; ++i)
            undone = undone || Pictures[i].Width == width;
        EndRedo();
        if (!undone && Oldest < At && Pictures[Oldest].Width == width && UndoBytes() + RowBytes(width) > Budget)
            ++Oldest;
    }
};

// Runs one sequence of commands (see SequencesFollowTheModel) on the
// history and on the model side by side.
void RunSequence(const char* sequence, std::uint64_t budget)
{
    int value = 1;
    TDriver driver(budget);
    TModel model { budget };
    auto check = [&] {
        EXPECT_EQ(driver.Shown(), model.Pictures[model.At].Value);
        EXPECT_EQ(driver.History.CanUndo(), model.At > model.Oldest);
        EXPECT_EQ(driver.History.CanRedo(), model.Newest > model.At);
        EXPECT_EQ(driver.History.AtSaved(), model.Saved == static_cast<long>(model.At));
        EXPECT_LE(driver.History.Bytes(), budget);
    };
    for (const char* command = sequence; *command; ++command) {
        SCOPED_TRACE(
            std::string(sequence) + " at " + std::to_string(command - sequence) + ", budget " + std::to_string(budget));
        switch (*command) {
        case 'o':
            ASSERT_TRUE(driver.Operate(static_cast<std::uint8_t>(value)));
            model.Operate(value++, model.Pictures[model.At].Width);
            break;
        case 'p':
        case 'w': {
            const int width = *command == 'p' ? 2 : 4;
            ASSERT_TRUE(driver.Paste(static_cast<std::uint8_t>(value), width));
            model.Operate(value++, width);
            break;
        }
        case 'b':
            ASSERT_TRUE(driver.Refuse());
            model.Refuse();
            break;
        case 'u':
            if (!model.Undo())
                EXPECT_THROW(driver.Undo(), std::logic_error);
            else
                driver.Undo();
            break;
        case 'r':
            if (!model.Redo())
                EXPECT_THROW(driver.Redo(), std::logic_error);
            else
                driver.Redo();
            break;
        case 's':
            driver.History.MarkSaved();
            model.Saved = static_cast<long>(model.At);
            break;
        }
        check();
    }
    // Every level kept comes back: all the way back, and forward again.
    SCOPED_TRACE(std::string(sequence) + " walked back and forth, budget " + std::to_string(budget));
    while (model.Undo()) {
        ASSERT_TRUE(driver.History.CanUndo());
        driver.Undo();
        check();
    }
    EXPECT_FALSE(driver.History.CanUndo());
    while (model.Redo()) {
        ASSERT_TRUE(driver.History.CanRedo());
        driver.Redo();
        check();
    }
    EXPECT_FALSE(driver.History.CanRedo());
}

TEST(PictureHistory, SequencesFollowTheModel)
{
    // o: an operation, u: undo, r: redo, s: save, p: a paste two pixels
    // wide (twice the bytes of the others), w: a paste as large as the
    // smaller budget, b: an operation refused once it had its buffer.
    const char* sequences[] = {
        "",
        "o",
        "ou",
        "our",
        "oouu",
        "ooouuurrr",
        "oouo",
        "oouor",
        "osu",
        "osur",
        "ousoru",
        "ooosuuuorr",
        "sou",
        "ouuurrro",
        "oosuuosrr",
        "ooouo",
        "ooouuo",
        "ooouuuo",
        "oooooouoouo",
        "ooopu",
        "ooopuu",
        "ooopuur",
        "ooopurr",
        "oooppuuu",
        "ooowu",
        "ooowuurr",
        "oopoouuuu",
        "opuro",
        "oopuuop",
        "ooob",
        "ooobbo",
        "ooouub",
        "ooouubr",
        "ooouuurrrb",
        "oopbbuu",
        "ooopub",
        "ooosuob",
        "oooupsuur",
    };
    // Three of the one-pixel pictures fill the smaller budget exactly.
    for (const std::uint64_t budget : { std::uint64_t { 1 } << 20, 3 * RowBytes(1) })
        for (const char* sequence : sequences)
            RunSequence(sequence, budget);
}

TEST(PictureHistory, TheBudgetDropsTheOldestStepsAndReusesTheirMemory)
{
    // Pictures of 1 x 1 at 24 bits take 4 bytes: room for three states.
    TDriver driver(12);
    for (std::uint8_t value = 1; value <= 6; ++value) {
        ASSERT_TRUE(driver.Operate(value));
        EXPECT_LE(driver.History.Bytes(), 12u);
    }
    // Only the three latest steps come back, newest first.
    for (int expected : { 5, 4, 3 }) {
        ASSERT_TRUE(driver.History.CanUndo());
        driver.Undo();
        EXPECT_EQ(driver.Shown(), expected);
    }
    EXPECT_FALSE(driver.History.CanUndo());
    // The oldest state's pages serve the next step once the history is full.
    TDriver full(12);
    for (std::uint8_t value = 1; value <= 3; ++value)
        full.Operate(value);
    full.Undo();
    full.Undo();
    full.Undo();
    const std::uint8_t* oldest = full.Current.ScanLine(0);
    full.Redo();
    full.Redo();
    full.Redo();
    ASSERT_TRUE(full.Operate(9));
    EXPECT_EQ(full.Current.ScanLine(0), oldest);
    EXPECT_EQ(full.Shown(), 9);
    // After an undo the state undone is the next step's buffer, which that
    // step drops anyway: every undo level stays.
    TDriver undone(12);
    for (std::uint8_t value = 1; value <= 3; ++value)
        undone.Operate(value);
    const std::uint8_t* third = undone.Current.ScanLine(0);
    undone.Undo();
    ASSERT_TRUE(undone.Operate(9));
    EXPECT_EQ(undone.Current.ScanLine(0), third);
    for (int expected : { 2, 1, 0 }) {
        ASSERT_TRUE(undone.History.CanUndo());
        undone.Undo();
        EXPECT_EQ(undone.Shown(), expected);
    }
}

TEST(PictureHistory, ABufferThatCannotBeHadLeavesTheHistoryAsItWas)
{
    struct TCase {
        const char* Why;
        int Width;
        int Height;
    };
    // The limits the bitmap sets (tests/platform/platform_test.cpp).
    const TCase cases[] = {
        { "just under 2^64 bytes, past any address space", INT_MAX, INT_MAX },
        { "2^63 - 2^32 bytes, which the allocator refuses", INT_MAX, 1 << 30 },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Why);
        // One state to redo and two to undo, and a spare of another size.
        TDriver driver(1 << 20);
        for (std::uint8_t value = 1; value <= 3; ++value)
            ASSERT_TRUE(driver.Operate(value));
        driver.Undo();
        driver.History.GiveBack(TBitmap(5, 5, pf32bit));
        const std::uint64_t bytes = driver.History.Bytes();

        EXPECT_FALSE(driver.History.TakeBuffer(c.Width, c.Height, pf32bit).has_value());
        EXPECT_EQ(driver.History.Bytes(), bytes);
        ASSERT_TRUE(driver.History.CanRedo());
        driver.Redo();
        EXPECT_EQ(driver.Shown(), 3);
        for (int expected : { 2, 1, 0 }) {
            ASSERT_TRUE(driver.History.CanUndo());
            driver.Undo();
            EXPECT_EQ(driver.Shown(), expected);
        }
    }
    // A negative size is the caller's mistake, not a shortage.
    TPictureHistory history(1 << 20);
    EXPECT_THROW(history.TakeBuffer(-1, 1, pf24bit), std::invalid_argument);
}

// Four 24-bit pixels in 16 bytes, as a decoder's rows of four bytes a pixel
// rewritten as three in place leave them: 12 bytes of row, 16 held.
TBitmap DecodedRow()
{
    auto* rows = static_cast<std::uint8_t*>(std::calloc(16, 1));
    return TBitmap::Adopt(4, 1, pf24bit, rows, 16, [](std::uint8_t* bytes) { std::free(bytes); });
}

TEST(PictureHistory, StatesCountTheBytesTheyReallyHold)
{
    TPictureHistory history(1 << 20);
    history.Reset(0, true);
    ASSERT_TRUE(history.Record(DecodedRow(), 0));
    EXPECT_EQ(history.Bytes(), 16u);

    // Room for two rows of 12 bytes: the decoded one and another do not fit
    // together, and the decoded one, the oldest, goes.
    TPictureHistory two(24);
    two.Reset(0, true);
    ASSERT_TRUE(two.Record(DecodedRow(), 0));
    ASSERT_TRUE(two.Record(TBitmap(4, 1, pf24bit), 0));
    EXPECT_EQ(two.Bytes(), 12u);
    two.Undo(TBitmap(4, 1, pf24bit));
    EXPECT_FALSE(two.CanUndo());

    // Its rows alone would fit this budget; what it holds does not.
    TPictureHistory small(14);
    small.Reset(0, true);
    EXPECT_FALSE(small.Record(DecodedRow(), 0));
    EXPECT_FALSE(small.CanUndo());
    EXPECT_EQ(small.Bytes(), 0u);
}

TEST(PictureHistory, AStepLargerThanTheBudgetCannotBeUndone)
{
    TPictureHistory history(100);
    history.Reset(1, true);
    ASSERT_TRUE(history.Record(TBitmap(2, 2, pf24bit), 1));
    EXPECT_TRUE(history.CanUndo());
    EXPECT_FALSE(history.Record(TBitmap(100, 100, pf24bit), 1));
    EXPECT_FALSE(history.CanUndo()); // the earlier step leads nowhere now
    EXPECT_LE(history.Bytes(), 100u);
    EXPECT_FALSE(history.AtSaved());
}

TEST(PictureHistory, TagsComeBackWithTheirStates)
{
    TPictureHistory history(1 << 20);
    history.Reset(7, false);
    EXPECT_FALSE(history.AtSaved());
    ASSERT_TRUE(history.Record(TBitmap(1, 1, pf24bit), 8)); // a paste: another document
    EXPECT_EQ(history.CurrentTag(), 8u);
    const TBitmap back = history.Undo(TBitmap(3, 3, pf32bit));
    EXPECT_EQ(history.CurrentTag(), 7u);
    EXPECT_EQ(back.Width(), 1);
    history.Redo(TBitmap(1, 1, pf24bit));
    EXPECT_EQ(history.CurrentTag(), 8u);
}

TEST(PictureHistory, DefaultBudgetIsAQuarterOfMemoryAtMost4GiB)
{
    if (std::getenv("FUELLFARBE_HISTORY_BYTES"))
        GTEST_SKIP() << "the budget is set from outside";
    EXPECT_LE(TPictureHistory::DefaultBudget(), 4ull << 30);
    EXPECT_GE(TPictureHistory::DefaultBudget(), 64ull << 20);
}

} // namespace

namespace {

std::vector<std::uint8_t> PixelBytes(const TBitmap& bitmap)
{
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < bitmap.Height(); ++y)
        bytes.insert(bytes.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.RowStride());
    return bytes;
}

} // namespace

// Steps that change a part in place, kept as patches, among steps kept
// whole: every state comes back byte for byte through undo and redo, the
// history counts the patches' bytes, and a new step after undos drops what
// was left to redo.
TEST(PictureHistory, PatchesBringBackTheirPartAmongWholeStates)
{
    // w: a whole step, q: a patch step on a ragged part, u: undo, r: redo.
    const char* sequences[] = { "qu", "qur", "qqquuurrr", "wqwquuuurrrr", "qququur", "wqquuwur", "qwuuqur" };
    for (const char* sequence : sequences)
        for (const TPixelFormat format : { pf24bit, pf32bit }) {
            SCOPED_TRACE(std::string(sequence) + (format == pf32bit ? ", 32 bits" : ", 24 bits"));
            std::mt19937 random(5);
            TPictureHistory history(std::uint64_t { 1 } << 30);
            history.Reset(0, true);
            TBitmap current(37, 21, format);
            std::vector<std::vector<std::uint8_t>> states { PixelBytes(current) };
            std::size_t at = 0;
            for (const char* command = sequence; *command; ++command) {
                switch (*command) {
                case 'w': {
                    std::optional<TBitmap> next = history.TakeBuffer(37, 21, format);
                    ASSERT_TRUE(next);
                    for (int y = 0; y < 21; ++y)
                        for (std::size_t i = 0; i < next->RowStride(); ++i)
                            next->ScanLine(y)[i] = static_cast<std::uint8_t>(random());
                    ASSERT_TRUE(history.Record(std::exchange(current, std::move(*next)), 0));
                    break;
                }
                case 'q': {
                    TRegionMask part(37, 21);
                    for (int y = 0; y < 21; ++y)
                        for (int x = 0; x < 37; ++x)
                            if (random() % 4 == 0)
                                part.Add(y, x, x);
                    TPicturePatch patch(current, part);
                    const std::uint64_t bytes = history.Bytes();
                    const int bytesPerPixel = format == pf32bit ? 4 : 3;
                    for (int y = 0; y < 21; ++y)
                        for (int x = 0; x < 37; ++x)
                            if (part.Contains(x, y))
                                current.ScanLine(y)[x * bytesPerPixel] ^= 0xFF;
                    const std::size_t held = patch.HeldBytes();
                    ASSERT_TRUE(history.Record(std::move(patch), 0));
                    if (at + 1 == states.size()) { // nothing was left to redo
                        EXPECT_EQ(history.Bytes(), bytes + held);
                    }
                    break;
                }
                case 'u':
                    current = history.Undo(std::move(current));
                    --at;
                    break;
                case 'r':
                    current = history.Redo(std::move(current));
                    ++at;
                    break;
                }
                if (*command == 'w' || *command == 'q') {
                    states.resize(at + 1);
                    states.push_back(PixelBytes(current));
                    ++at;
                    EXPECT_FALSE(history.CanRedo());
                }
                ASSERT_EQ(PixelBytes(current), states[at]) << "after " << (command - sequence + 1) << " commands";
                EXPECT_EQ(history.CanUndo(), at > 0);
                EXPECT_EQ(history.CanRedo(), at + 1 < states.size());
            }
        }
}

// A patch of a small part costs that part: a disc of about 1 % of a
// picture keeps about 1 % of its bytes.
TEST(PictureHistory, APatchHoldsThePartNotThePicture)
{
    const TBitmap picture(1000, 800, pf24bit);
    TRegionMask disc(1000, 800);
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 1000; ++x)
            if ((x - 500) * (x - 500) + (y - 400) * (y - 400) <= 50 * 50)
                disc.Add(y, x, x);
    const TPicturePatch patch(picture, disc);
    EXPECT_EQ(patch.Pixels(), disc.PixelCount());
    EXPECT_LT(patch.HeldBytes(), picture.ByteCount() / 100 + 2000);
    TBitmap other(1000, 801, pf24bit);
    TPicturePatch swapped(picture, disc);
    EXPECT_THROW(swapped.SwapWith(other), std::invalid_argument);
    EXPECT_THROW(TPicturePatch(TBitmap(10, 10, pf8bit), TRegionMask(10, 10)), std::invalid_argument);
}

#include "history/picture_history.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A window's use of the history, on pictures of one pixel whose first byte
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
        TBitmap next = History.TakeBuffer(1, 1, pf24bit);
        next.ScanLine(0)[0] = value;
        TBitmap before = std::exchange(Current, std::move(next));
        return History.Record(std::move(before), 0);
    }
    void Undo() { Current = History.Undo(std::move(Current)); }
    void Redo() { Current = History.Redo(std::move(Current)); }
    int Shown() const { return Current.ScanLine(0)[0]; }

    TPictureHistory History;
    TBitmap Current { 1, 1, pf24bit };
};

// The same sequences on the plainest model: a list of pictures and where
// in it the current one stands.
struct TModel {
    std::vector<int> Pictures { 0 };
    std::size_t At = 0;
    long Saved = 0; // where the saved picture stands; -1 for none

    void Operate(int value)
    {
        Pictures.resize(At + 1);
        if (Saved > static_cast<long>(At))
            Saved = -1;
        Pictures.push_back(value);
        ++At;
    }
};

TEST(PictureHistory, SequencesFollowTheModel)
{
    // o: an operation, u: undo, r: redo, s: save.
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
    };
    int value = 1;
    for (const char* sequence : sequences) {
        TDriver driver(1 << 20);
        TModel model;
        for (const char* command = sequence; *command; ++command) {
            SCOPED_TRACE(std::string(sequence) + " at " + std::to_string(command - sequence));
            switch (*command) {
            case 'o':
                ASSERT_TRUE(driver.Operate(static_cast<std::uint8_t>(value)));
                model.Operate(value++);
                break;
            case 'u':
                if (model.At == 0) {
                    EXPECT_THROW(driver.Undo(), std::logic_error);
                    break;
                }
                driver.Undo();
                --model.At;
                break;
            case 'r':
                if (model.At + 1 == model.Pictures.size()) {
                    EXPECT_THROW(driver.Redo(), std::logic_error);
                    break;
                }
                driver.Redo();
                ++model.At;
                break;
            case 's':
                driver.History.MarkSaved();
                model.Saved = static_cast<long>(model.At);
                break;
            }
            EXPECT_EQ(driver.Shown(), model.Pictures[model.At]);
            EXPECT_EQ(driver.History.CanUndo(), model.At > 0);
            EXPECT_EQ(driver.History.CanRedo(), model.At + 1 < model.Pictures.size());
            EXPECT_EQ(driver.History.AtSaved(), model.Saved == static_cast<long>(model.At));
        }
    }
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

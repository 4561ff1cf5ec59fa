// Fill and mix on random formats, sizes, colour codes, pictures and failing
// row fetches, against a plain model of what they must do. Any difference
// in result, last-error code, notification count or bytes aborts.
//
//   pixel_operations_fuzzer -max_total_time=60 corpus/

#include "colouring/pixel_operations.h"
#include "platform/system_colours.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

// Planted as the last error before each call. Model expects it back on success, so a routine that
// sets the error although it succeeded is caught.
constexpr std::uint32_t UntouchedError = 0xC0FFEE;

struct TOutcome {
    bool Result;
    std::uint32_t Error;
    int Notifications;
    std::vector<std::uint8_t> Bytes;

    bool operator==(const TOutcome&) const = default;
};

// Copies whole strides, row padding included, so a stray write past the last pixel of a row also
// counts as a difference.
std::vector<std::uint8_t> BytesOf(const TBitmap& bitmap)
{
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < bitmap.Height(); ++y)
        bytes.insert(bytes.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.RowStride());
    return bytes;
}

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

// Which fetches fail: one whole row, and every n-th fetch (counting from 1).
struct TFailures {
    // A Row of -1 matches no row, and an EveryNth of 0 turns the counting off; testing it first
    // also keeps the remainder from dividing by zero.
    int Row;
    int EveryNth;
    bool Fails(int fetch, int y) const { return y == Row || (EveryNth > 0 && fetch % EveryNth == 0); }
};

class TFailingBitmap {
public:
    TFailingBitmap(TBitmap& bitmap, TFailures failures)
        : FBitmap(bitmap)
        , FFailures(failures)
    {
    }
    TPixelFormat PixelFormat() const { return FBitmap.PixelFormat(); }
    int Width() const { return FBitmap.Width(); }
    int Height() const { return FBitmap.Height(); }
    std::uint8_t* ScanLine(int y)
    {
        // The count goes up before the test, so failed fetches are numbered too, just as Model
        // counts them.
        if (FFailures.Fails(++FFetches, y))
            throw std::runtime_error("row fetch failed");
        return FBitmap.ScanLine(y);
    }
    void SetModified(bool modified) { FBitmap.SetModified(modified); }

private:
    TBitmap& FBitmap;
    TFailures FFailures;
    int FFetches = 0;
};

// What the routines must do, written as plainly as possible.
TOutcome Model(const TBitmap& bitmap, TColor colour, bool mix, TFailures failures)
{
    // Starts out as a refusal with the bytes unchanged, so the early returns below only have to
    // fill in the error.
    TOutcome outcome { false, 0, 0, BytesOf(bitmap) };
    const int bytesPerPixel = bitmap.PixelFormat() == pf24bit ? 3 : bitmap.PixelFormat() == pf32bit ? 4 : 0;
    if (bytesPerPixel == 0) {
        outcome.Error = ERROR_INVALID_DATA;
        return outcome;
    }
    auto code = static_cast<std::uint32_t>(colour);
    // The range holds 25 codes: 0x80000005 becomes GetSysColor(5), while 0x80000019 is past the
    // end and is used as it stands, giving the channels 0x00, 0x00, 0x19.
    if (code >= 0x80000000u && code <= 0x80000018u)
        code = GetSysColor(static_cast<int>(code - 0x80000000u));
    else if (code == 0x1FFFFFFFu || code == 0x20000000u) {
        outcome.Error = ERROR_INVALID_PARAMETER;
        return outcome;
    }
    // In the order the bytes have in a pixel: 0x00112233 is written as 0x11, 0x22, 0x33. The
    // code's top byte is dropped.
    const std::uint8_t channels[3] = { static_cast<std::uint8_t>(code >> 16), static_cast<std::uint8_t>(code >> 8),
        static_cast<std::uint8_t>(code) };
    int fetch = 0;
    // The direction decides which pixel a numbered failure hits. At 2 x 2 with every third fetch
    // failing, the walk goes (1,1), (0,1), (1,0), so the right pixel of the top row is skipped and
    // keeps its bytes.
    for (int y = bitmap.Height() - 1; y >= 0; --y)
        for (int x = bitmap.Width() - 1; x >= 0; --x) {
            if (failures.Fails(++fetch, y))
                continue;
            std::uint8_t* pixel = outcome.Bytes.data() + y * bitmap.RowStride() + x * bytesPerPixel;
            for (int channel = 0; channel < 3; ++channel)
                pixel[channel]
                    = mix ? static_cast<std::uint8_t>(pixel[channel] | channels[channel]) : channels[channel];
        }
    // Failed fetches and empty bitmaps still count as success with exactly one notification.
    return { true, UntouchedError, 1, std::move(outcome.Bytes) };
}

template <typename Call>
TOutcome Observe(TBitmap& bitmap, Call call)
{
    int notifications = 0;
    bitmap.OnChange = [&] { ++notifications; };
    SetLastError(UntouchedError);
    const bool result = call();
    // Read straight after the call, before anything else can change it.
    const std::uint32_t error = GetLastError();
    // The handler refers to a local counter, so it must not outlive this function.
    bitmap.OnChange = nullptr;
    return { result, error, notifications, BytesOf(bitmap) };
}

TColor ChooseColour(FuzzedDataProvider& input)
{
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0: // a system colour, or one of the codes just past them
        return static_cast<TColor>(0x80000000u + input.ConsumeIntegralInRange<std::uint32_t>(0, 30));
    case 1:
        return input.ConsumeBool() ? clNone : clDefault;
    case 2:
        return static_cast<TColor>(input.ConsumeIntegralInRange<std::uint32_t>(0, 0x00FFFFFF));
    default:
        return input.ConsumeIntegral<TColor>();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    // Formats and sizes reach past what is valid on purpose: 9..15 are values
    // the enumeration can hold but does not name.
    const auto format = static_cast<TPixelFormat>(input.ConsumeIntegralInRange(0, 15));
    const int width = input.ConsumeIntegralInRange(-2, 150);
    const int height = input.ConsumeIntegralInRange(-2, 30);
    const TColor colour = ChooseColour(input);
    const bool mix = input.ConsumeBool();
    const TFailures failures { input.ConsumeIntegralInRange(-1, 30), input.ConsumeIntegralInRange(0, 9) };
    const std::vector<std::uint8_t> picture = input.ConsumeRemainingBytes<std::uint8_t>();

    const bool validFormat = format <= pfCustom;
    try {
        TBitmap original(width, height, format);
        Check(validFormat && width >= 0 && height >= 0);
        // The input bytes repeat across rows and padding without restarting: with 3 bytes and a
        // stride of 8, the second row begins with byte 8 % 3 = 2. An empty picture is skipped, as
        // the remainder would divide by zero.
        for (int y = 0, next = 0; y < height && !picture.empty(); ++y)
            for (std::size_t i = 0; i < original.RowStride(); ++i, ++next)
                original.ScanLine(y)[i] = picture[static_cast<std::size_t>(next) % picture.size()];

        auto fill = [&](auto& bitmap) { return mix ? MixBitmap(bitmap, colour) : FillBitmap(bitmap, colour); };

        const TOutcome expected = Model(original, colour, mix, { -1, 0 });
        TBitmap fast = original.Clone();
        Check(Observe(fast, [&] { return fill(fast); }) == expected);
        TBitmap walk = original.Clone();
        // Naming the template argument rules out a non-template overload, which the deduced call
        // above could prefer.
        Check(Observe(walk, [&] { return mix ? MixBitmap<TBitmap>(walk, colour) : FillBitmap<TBitmap>(walk, colour); })
            == expected);

        TBitmap failing = original.Clone();
        TFailingBitmap faulty(failing, failures);
        // The calls go through the wrapper, but the outcome is read from the bitmap it refers to.
        Check(Observe(failing, [&] { return fill(faulty); }) == Model(original, colour, mix, failures));
    } catch (const std::invalid_argument&) {
        // Only a refused format or size may end here. A row failure that escapes the routines is a
        // runtime_error, which is not caught and ends the run.
        Check(!validFormat || width < 0 || height < 0);
    }
    return 0;
}

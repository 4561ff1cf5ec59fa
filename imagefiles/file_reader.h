#pragma once

// Numbers read out of a file's bytes by the checks and readers here, each
// checked against the bytes there are.

#include "imagefiles/picture_checks.h"

#include <cstdint>
#include <optional>

// Reads little- and big-endian numbers at an offset; nullopt past the end.
class TReader {
public:
    explicit TReader(TFileBytes bytes)
        : FBytes(bytes)
    {
    }

    std::uint64_t Size() const { return FBytes.size(); }

    std::optional<std::uint32_t> Little(std::uint64_t offset, int size) const
    {
        if (offset > FBytes.size() || FBytes.size() - offset < static_cast<std::uint64_t>(size))
            return std::nullopt;
        std::uint32_t value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = value << 8 | FBytes[offset + static_cast<std::uint64_t>(i)];
        return value;
    }

    std::optional<std::uint32_t> Big(std::uint64_t offset, int size) const
    {
        if (offset > FBytes.size() || FBytes.size() - offset < static_cast<std::uint64_t>(size))
            return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < size; ++i)
            value = value << 8 | FBytes[offset + static_cast<std::uint64_t>(i)];
        return value;
    }

    std::optional<std::uint8_t> Byte(std::uint64_t offset) const
    {
        if (offset >= FBytes.size())
            return std::nullopt;
        return FBytes[offset];
    }

private:
    TFileBytes FBytes;
};

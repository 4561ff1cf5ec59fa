#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

// An uncompressed 24-bit BMP file read by hand, so that what the program
// shows is compared with the file itself rather than with what a library
// makes of it.
struct TBmpFile {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Rgb; // top row first, red, green, blue

    static TBmpFile Read(const std::string& path)
    {
        std::ifstream stream(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(stream)), {});
        auto number = [&](std::size_t offset, int size) {
            std::uint32_t value = 0;
            for (int i = size - 1; i >= 0; --i)
                value = value << 8 | bytes.at(offset + i);
            return value;
        };
        if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M' || number(28, 2) != 24 || number(30, 4) != 0)
            throw std::runtime_error(path + " is no uncompressed 24-bit BMP file");
        TBmpFile file;
        file.Width = static_cast<int>(number(18, 4));
        file.Height = static_cast<int>(number(22, 4)); // positive: bottom row first
        const std::size_t pixels = number(10, 4);
        const std::size_t stride = (static_cast<std::size_t>(file.Width) * 3 + 3) / 4 * 4;
        for (int y = file.Height - 1; y >= 0; --y)
            for (int x = 0; x < file.Width; ++x) {
                const std::size_t at = pixels + y * stride + x * 3;
                file.Rgb.insert(file.Rgb.end(), { bytes.at(at + 2), bytes.at(at + 1), bytes.at(at) });
            }
        return file;
    }
};

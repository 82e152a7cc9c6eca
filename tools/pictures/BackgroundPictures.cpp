// Writes the kit's two background pictures at build time: each a PNG of a fixed pixel size with a
// 288 dpi resolution chunk, saved beside its base64 text in a generated C++ source, so that the
// repository holds no large literal. Usage: BackgroundPictures <output.cpp> <picture folder>

#include "PngText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace
{

struct Rgb
{
    double r, g, b;
};

struct Picture
{
    std::string name;
    int width;
    int height;
    // Colours at three corners; the bottom-right one follows from them.
    Rgb topLeft, topRight, bottomLeft;
};

// A soft gradient made of a horizontal and a vertical part. Every row is the previous row plus a
// constant step, so the "up" filter leaves rows of zeros and the picture deflates to a few kilobytes.
std::vector<unsigned char> encode(const Picture& p)
{
    const auto w = static_cast<std::size_t>(p.width);
    std::vector<std::array<double, 3>> across(w);
    for (std::size_t x = 0; x < w; ++x)
    {
        const double t = static_cast<double>(x) / static_cast<double>(w - 1);
        across[x] = {(p.topRight.r - p.topLeft.r) * t, (p.topRight.g - p.topLeft.g) * t,
                     (p.topRight.b - p.topLeft.b) * t};
    }
    std::vector<unsigned char> raw;
    raw.reserve((w * 4 + 1) * static_cast<std::size_t>(p.height));
    std::vector<unsigned char> previous(w * 4, 0), row(w * 4);
    for (int y = 0; y < p.height; ++y)
    {
        const double s = static_cast<double>(y) / static_cast<double>(p.height - 1);
        const std::array<double, 3> down{p.topLeft.r + (p.bottomLeft.r - p.topLeft.r) * s,
                                         p.topLeft.g + (p.bottomLeft.g - p.topLeft.g) * s,
                                         p.topLeft.b + (p.bottomLeft.b - p.topLeft.b) * s};
        for (std::size_t x = 0; x < w; ++x)
            for (std::size_t c = 0; c < 3; ++c)
                row[x * 4 + c] = static_cast<unsigned char>(
                    std::clamp(std::lround(std::floor(down[c]) + std::floor(across[x][c])), 0L, 255L));
        for (std::size_t x = 0; x < w; ++x)
            row[x * 4 + 3] = 255;
        raw.push_back(y == 0 ? 0 : 2);
        for (std::size_t i = 0; i < row.size(); ++i)
            raw.push_back(static_cast<unsigned char>(y == 0 ? row[i] : row[i] - previous[i]));
        previous.swap(row);
    }
    return png_text::png(p.width, p.height, raw, 11339, false); // 288 dots per inch
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: BackgroundPictures <output.cpp> <picture folder>\n";
        return 2;
    }
    const std::vector<Picture> pictures{
        // Nearly white with a faint lilac tint to the right and a blue one at the bottom.
        {"bg", 2948, 1972, {246, 245, 251}, {250, 240, 252}, {236, 242, 252}},
        // Dark grey-blue.
        {"bgDarkMode", 2948, 1964, {46, 48, 58}, {40, 40, 52}, {30, 33, 44}},
    };
    std::vector<std::pair<std::string, std::vector<unsigned char>>> pngs;
    for (const auto& picture : pictures)
        pngs.emplace_back(picture.name, encode(picture));
    return png_text::writePictures("BackgroundPictures", argv[1], argv[2], pngs);
}

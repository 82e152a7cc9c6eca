// Writes the kit's two background pictures at build time: each a PNG of a fixed pixel size with a
// 288 dpi resolution chunk, saved beside its base64 text in a generated C++ source, so that the
// repository holds no large literal. Usage: BackgroundPictures <output.cpp> <picture folder>

#include "PngText.h"

#include <algorithm>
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

// The threshold of an ordered (Bayer) dither over 16 x 16 cells: every one of the 256 levels once, spread so
// that neighbouring cells differ widely.
double threshold(int x, int y)
{
    int level = 0;
    for (int bit = 3; bit >= 0; --bit)
    {
        const int a = (x >> (3 - bit)) & 1, b = (y >> (3 - bit)) & 1;
        level |= ((a ^ b) << (2 * bit + 1)) | (b << (2 * bit));
    }
    return (static_cast<double>(level) + 0.5) / 256.0;
}

// How far a filtered row strays from zero, taking each byte as signed: the usual guess at which filter of a
// row deflates best.
long cost(const std::vector<unsigned char>& filtered)
{
    long sum = 0;
    for (auto b : filtered)
        sum += b < 128 ? b : 256 - b;
    return sum;
}

// A soft gradient through the three corner colours, worked out for every pixel in full precision and only then
// dithered to 8 bits, so that it shows no flat tiles with a step between them. A dither cell is 4 x 4 pixels,
// one point at the picture's natural size: drawn there, each screen pixel samples a single cell, so the dither
// reaches the screen instead of being averaged away to the same staircase of levels. Each row is stored as
// differences from its left neighbour or from the row above (the "sub" or "up" filter), whichever is smaller.
std::vector<unsigned char> encode(const Picture& p)
{
    const auto w = static_cast<std::size_t>(p.width);
    std::vector<unsigned char> raw;
    raw.reserve((w * 4 + 1) * static_cast<std::size_t>(p.height));
    std::vector<unsigned char> row(w * 4), previous(w * 4, 0), sub(w * 4), up(w * 4);
    const double topLeft[3] = {p.topLeft.r, p.topLeft.g, p.topLeft.b};
    const double across[3] = {p.topRight.r - p.topLeft.r, p.topRight.g - p.topLeft.g, p.topRight.b - p.topLeft.b};
    const double down[3] = {p.bottomLeft.r - p.topLeft.r, p.bottomLeft.g - p.topLeft.g, p.bottomLeft.b - p.topLeft.b};
    for (int y = 0; y < p.height; ++y)
    {
        const double s = static_cast<double>(y) / static_cast<double>(p.height - 1);
        for (int x = 0; x < p.width; ++x)
        {
            const double t = static_cast<double>(x) / static_cast<double>(p.width - 1);
            const double d = threshold((x >> 2) & 15, (y >> 2) & 15);
            const auto i = static_cast<std::size_t>(x) * 4;
            for (std::size_t c = 0; c < 3; ++c)
            {
                const double value = topLeft[c] + across[c] * t + down[c] * s;
                row[i + c] = static_cast<unsigned char>(std::clamp(std::floor(value + d), 0.0, 255.0));
            }
            row[i + 3] = 255;
        }
        for (std::size_t i = 0; i < row.size(); ++i)
        {
            sub[i] = static_cast<unsigned char>(row[i] - (i >= 4 ? row[i - 4] : 0));
            up[i] = static_cast<unsigned char>(row[i] - previous[i]);
        }
        const bool useUp = y > 0 && cost(up) < cost(sub);
        raw.push_back(useUp ? 2 : 1);
        const auto& filtered = useUp ? up : sub;
        raw.insert(raw.end(), filtered.begin(), filtered.end());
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

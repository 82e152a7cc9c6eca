// Writes the kit's two background pictures at build time: each a PNG of a fixed pixel size with a
// 288 dpi resolution chunk, saved beside its base64 text in a generated C++ source, so that the
// repository holds no large literal. Usage: BackgroundPictures <output.cpp> <picture folder>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>
#include <zlib.h>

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

void put32(std::vector<unsigned char>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

void chunk(std::vector<unsigned char>& png, const char* type, const std::vector<unsigned char>& data)
{
    put32(png, static_cast<std::uint32_t>(data.size()));
    std::vector<unsigned char> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    put32(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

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
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK)
        throw std::runtime_error("deflate failed");
    packed.resize(packedSize);

    std::vector<unsigned char> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    put32(header, static_cast<std::uint32_t>(p.width));
    put32(header, static_cast<std::uint32_t>(p.height));
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8 bits, RGBA, deflate, no filter set, not interlaced
    chunk(png, "IHDR", header);
    chunk(png, "sRGB", {0});
    std::vector<unsigned char> density;
    put32(density, 11339); // 288 dots per inch
    put32(density, 11339);
    density.push_back(1); // per metre
    chunk(png, "pHYs", density);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    return png;
}

std::string base64(const std::vector<unsigned char>& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3)
    {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            out += alphabet[(v >> shift) & 0x3F];
    }
    if (i + 1 == bytes.size())
    {
        const std::uint32_t v = bytes[i] << 16;
        out += alphabet[(v >> 18) & 0x3F];
        out += alphabet[(v >> 12) & 0x3F];
        out += "==";
    }
    else if (i + 2 == bytes.size())
    {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[(v >> 18) & 0x3F];
        out += alphabet[(v >> 12) & 0x3F];
        out += alphabet[(v >> 6) & 0x3F];
        out += '=';
    }
    return out;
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
    std::string source = "// Generated at build time by tools/pictures/BackgroundPictures.cpp; do not edit.\n"
                         "#include <string_view>\n\nnamespace kelvora::ui::pictures\n{\n\n";
    for (const auto& picture : pictures)
    {
        const auto png = encode(picture);
        std::ofstream file(std::string(argv[2]) + "/" + picture.name + ".png", std::ios::binary);
        file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        if (!file)
        {
            std::cerr << "cannot write " << picture.name << ".png\n";
            return 1;
        }
        const auto text = base64(png);
        source += "std::string_view " + picture.name + "Base64()\n{\n    static constexpr char text[] =\n";
        for (std::size_t i = 0; i < text.size(); i += 100)
            source += "        \"" + text.substr(i, 100) + "\"\n";
        source += "        ;\n    return {text, sizeof text - 1};\n}\n\n";
    }
    source += "} // namespace kelvora::ui::pictures\n";
    std::ofstream out(argv[1]);
    out << source;
    return out ? 0 : 1;
}

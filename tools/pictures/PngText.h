#pragma once

// What the build-time picture generators share: a PNG made from filtered RGBA rows, its base64 text, and the
// generated source that holds that text beside the PNG files.

#include <cstdint>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>
#include <zlib.h>

namespace png_text
{

inline void put32(std::vector<unsigned char>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

inline void chunk(std::vector<unsigned char>& png, const char* type, const std::vector<unsigned char>& data)
{
    put32(png, static_cast<std::uint32_t>(data.size()));
    std::vector<unsigned char> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    put32(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// An 8-bit RGBA PNG in sRGB from rows that each start with their filter byte, with its resolution; a gamma
// chunk only when asked, so that each generator's pictures stay byte for byte what they were.
inline std::vector<unsigned char> png(int width, int height, const std::vector<unsigned char>& filteredRows,
                                      std::uint32_t pixelsPerMetre, bool withGamma)
{
    uLongf packedSize = compressBound(static_cast<uLong>(filteredRows.size()));
    std::vector<unsigned char> packed(packedSize);
    if (compress2(packed.data(), &packedSize, filteredRows.data(), static_cast<uLong>(filteredRows.size()), 9) != Z_OK)
        throw std::runtime_error("deflate failed");
    packed.resize(packedSize);

    std::vector<unsigned char> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    put32(header, static_cast<std::uint32_t>(width));
    put32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8 bits, RGBA, deflate, no filter set, not interlaced
    chunk(out, "IHDR", header);
    chunk(out, "sRGB", {0});
    if (withGamma)
    {
        std::vector<unsigned char> gamma;
        put32(gamma, 45455);
        chunk(out, "gAMA", gamma);
    }
    std::vector<unsigned char> density;
    put32(density, pixelsPerMetre);
    put32(density, pixelsPerMetre);
    density.push_back(1); // per metre
    chunk(out, "pHYs", density);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", {});
    return out;
}

inline std::string base64(const std::vector<unsigned char>& bytes)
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

// Writes each named PNG into the folder and a source whose function <name>Base64() gives its text;
// the process's exit status.
inline int writePictures(const std::string& generator, const std::string& sourcePath, const std::string& folder,
                         const std::vector<std::pair<std::string, std::vector<unsigned char>>>& pngs)
{
    std::string source = "// Generated at build time by tools/pictures/" + generator +
                         ".cpp; do not edit.\n"
                         "#include <string_view>\n\nnamespace kelvora::ui::pictures\n{\n\n";
    for (const auto& [name, bytes] : pngs)
    {
        std::ofstream file(folder + "/" + name + ".png", std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!file)
        {
            std::cerr << "cannot write " << name << ".png\n";
            return 1;
        }
        const auto text = base64(bytes);
        source += "std::string_view " + name + "Base64()\n{\n    static constexpr char text[] =\n";
        for (std::size_t i = 0; i < text.size(); i += 100)
            source += "        \"" + text.substr(i, 100) + "\"\n";
        source += "        ;\n    return {text, sizeof text - 1};\n}\n\n";
    }
    source += "} // namespace kelvora::ui::pictures\n";
    std::ofstream out(sourcePath);
    out << source;
    return out ? 0 : 1;
}

} // namespace png_text

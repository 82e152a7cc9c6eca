// Writes the two pictures of the window's not-found page at build time: a tablet seen from the front whose
// screen shows the outline of a phone and a teal globe with map pins, circled by an orbit ring, with sparkles;
// a light and a dark version, 462 x 334 pixels at 144 dpi, each saved as a PNG beside its base64 text in a
// generated C++ source. Usage: NotFoundPictures <output.cpp> <picture folder>

#include "PngText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

constexpr int width = 462;
constexpr int height = 334;

struct Rgba
{
    double r, g, b, a;
};

Rgba hex(std::uint32_t rgb, double a = 1.0)
{
    return {double((rgb >> 16) & 0xFF), double((rgb >> 8) & 0xFF), double(rgb & 0xFF), a};
}

// Signed distance of a point to a shape: negative inside.
using Shape = std::function<double(double x, double y)>;

Shape roundedRect(double x0, double y0, double x1, double y1, double radius)
{
    return [=](double x, double y)
    {
        const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
        const double hx = (x1 - x0) / 2 - radius, hy = (y1 - y0) / 2 - radius;
        const double qx = std::abs(x - cx) - hx, qy = std::abs(y - cy) - hy;
        return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - radius;
    };
}

Shape circle(double cx, double cy, double r)
{
    return [=](double x, double y) { return std::hypot(x - cx, y - cy) - r; };
}

Shape ring(const Shape& shape, double halfWidth)
{
    return [=](double x, double y) { return std::abs(shape(x, y)) - halfWidth; };
}

// An ellipse turned by `angle`, as a distance approximated by scaling.
Shape ellipse(double cx, double cy, double rx, double ry, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    return [=](double x, double y)
    {
        const double dx = x - cx, dy = y - cy;
        const double u = dx * c + dy * s, v = -dx * s + dy * c;
        const double k = std::hypot(u / rx, v / ry);
        return (k - 1.0) * std::min(rx, ry);
    };
}

Shape sparkle(double cx, double cy, double size)
{
    return [=](double x, double y)
    {
        const double dx = std::abs(x - cx), dy = std::abs(y - cy);
        // A four-pointed star: thin along both axes.
        return std::min(std::max(dx - size * 0.18, dy - size), std::max(dy - size * 0.18, dx - size));
    };
}

Shape pin(double cx, double cy, double r)
{
    const auto head = circle(cx, cy - r, r);
    return [=](double x, double y)
    {
        // A head and a point below it.
        const double body = std::max(std::abs(x - cx) - r * 0.55 * std::max(0.0, (cy + r * 0.9 - y) / (r * 1.9)),
                                     std::max(cy - r - y, y - (cy + r * 0.9)));
        return std::min(head(x, y), body);
    };
}

struct Canvas
{
    std::vector<std::array<double, 4>> pixels = std::vector<std::array<double, 4>>(width * height, {0, 0, 0, 0});

    // Paints a shape over what is there, with 4 x 4 samples a pixel.
    void fill(const Shape& shape, Rgba colour)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                if (shape(x + 0.5, y + 0.5) > 2.0)
                    continue;
                int inside = 0;
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx)
                        inside += shape(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4) <= 0 ? 1 : 0;
                if (inside == 0)
                    continue;
                const double a = colour.a * inside / 16.0;
                auto& p = pixels[std::size_t(y * width + x)];
                const double outA = a + p[3] * (1 - a);
                for (int c = 0; c < 3; ++c)
                {
                    const double src = c == 0 ? colour.r : (c == 1 ? colour.g : colour.b);
                    p[std::size_t(c)] = outA > 0 ? (src * a + p[std::size_t(c)] * p[3] * (1 - a)) / outA : 0;
                }
                p[3] = outA;
            }
    }
};

struct Look
{
    std::string name;
    Rgba frame, screen, outline, globe, land, orbit, pinA, pinB, sparkleColour;
};

Canvas draw(const Look& look)
{
    Canvas canvas;
    canvas.fill(roundedRect(0, 0, width, height, 30), look.frame);
    canvas.fill(roundedRect(20, 20, width - 20, height - 20, 12), look.screen);
    // The phone, in outline.
    canvas.fill(ring(roundedRect(82, 92, 148, 236, 12), 2.5), look.outline);
    canvas.fill(roundedRect(104, 100, 126, 105, 2.5), look.outline);
    // The globe with two patches of land.
    canvas.fill(circle(276, 168, 70), look.globe);
    canvas.fill(ellipse(250, 140, 26, 18, 0.5), look.land);
    canvas.fill(ellipse(300, 200, 30, 16, -0.3), look.land);
    canvas.fill(ring(ellipse(276, 168, 118, 34, -0.32), 2.2), look.orbit);
    // Map pins and sparkles.
    canvas.fill(pin(248, 150, 11), look.pinA);
    canvas.fill(pin(306, 196, 9), look.pinB);
    canvas.fill(pin(292, 128, 7), look.pinA);
    canvas.fill(sparkle(190, 86, 9), look.sparkleColour);
    canvas.fill(sparkle(378, 96, 7), look.sparkleColour);
    canvas.fill(sparkle(382, 250, 10), look.sparkleColour);
    canvas.fill(sparkle(178, 262, 6), look.sparkleColour);
    return canvas;
}

std::vector<unsigned char> encode(const Canvas& canvas)
{
    std::vector<unsigned char> raw;
    raw.reserve((width * 4 + 1) * height);
    for (int y = 0; y < height; ++y)
    {
        raw.push_back(0);
        for (int x = 0; x < width; ++x)
        {
            const auto& p = canvas.pixels[std::size_t(y * width + x)];
            for (int c = 0; c < 3; ++c)
                raw.push_back(static_cast<unsigned char>(std::clamp(std::lround(p[std::size_t(c)]), 0L, 255L)));
            raw.push_back(static_cast<unsigned char>(std::clamp(std::lround(p[3] * 255), 0L, 255L)));
        }
    }
    return png_text::png(width, height, raw, 5669, true); // 144 dots per inch
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: NotFoundPictures <output.cpp> <picture folder>\n";
        return 2;
    }
    const std::vector<Look> looks{
        {"rack_not_found", hex(0xD9DCE2), hex(0xFFFFFF), hex(0x7A808C), hex(0x2BB3B1), hex(0x7FDCD6), hex(0x1F3A68),
         hex(0x1F3A68), hex(0x9AA1AD), hex(0x9AA1AD)},
        {"rack_not_found_dark", hex(0x4A4D55), hex(0x2A2C33), hex(0xFFFFFF), hex(0x2BB3B1), hex(0x1E7F7C),
         hex(0xFFFFFF), hex(0x9B6BF2), hex(0xFFFFFF), hex(0xE6E6F0)},
    };
    std::vector<std::pair<std::string, std::vector<unsigned char>>> pngs;
    for (const auto& look : looks)
        pngs.emplace_back(look.name, encode(draw(look)));
    return png_text::writePictures("NotFoundPictures", argv[1], argv[2], pngs);
}

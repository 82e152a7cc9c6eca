#pragma once

// Renders components off-screen for view tests: pixels at chosen points, and PNGs for the gallery.

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <vector>

namespace kelvora::test
{

// Sets the component's bounds to the size (at the origin) and renders it with its children at scale 1.
inline juce::Image renderComponent(juce::Component& component, int width, int height)
{
    component.setBounds(0, 0, width, height);
    component.setVisible(true); // not on the desktop: a component without a parent stays off-screen
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

// A view in an editor whose content the host scales, as a host with a content scale does: `width` x `height`
// points, shown at `scale` device pixels per point in a window that is not on the desktop.
struct ScaledStage
{
    ScaledStage(juce::Component& view, int width, int height, float scale)
    {
        window.setSize(juce::roundToInt(static_cast<float>(width) * scale),
                       juce::roundToInt(static_cast<float>(height) * scale));
        window.setVisible(true); // not on the desktop: drawn only into the snapshot
        window.addAndMakeVisible(editor);
        editor.setBounds(0, 0, width, height);
        editor.setTransform(juce::AffineTransform::scale(scale));
        editor.addAndMakeVisible(view);
        view.setBounds(editor.getLocalBounds());
    }

    // The window as the screen would show it, one pixel per device pixel.
    juce::Image snapshot() { return window.createComponentSnapshot(window.getLocalBounds(), true, 1.0f); }

    juce::Component window, editor;
};

struct PixelAt
{
    int x;
    int y;
    juce::Colour expected;
};

inline juce::String describe(juce::Colour c)
{
    return "ARGB(" + juce::String(c.getAlpha()) + "," + juce::String(c.getRed()) + "," + juce::String(c.getGreen()) +
           "," + juce::String(c.getBlue()) + ")";
}

// Each point's colour within the tolerance per channel (2/255 allows for rounding in the renderer).
inline ::testing::AssertionResult pixelsMatch(const juce::Image& image, const std::vector<PixelAt>& points,
                                              int tolerance = 2)
{
    juce::StringArray failures;
    for (const auto& p : points)
    {
        if (!image.getBounds().contains(p.x, p.y))
        {
            failures.add("(" + juce::String(p.x) + "," + juce::String(p.y) + ") is outside the " +
                         juce::String(image.getWidth()) + "x" + juce::String(image.getHeight()) + " image");
            continue;
        }
        const auto actual = image.getPixelAt(p.x, p.y);
        const auto near = [tolerance](juce::uint8 a, juce::uint8 b) { return std::abs(int(a) - int(b)) <= tolerance; };
        if (!(near(actual.getAlpha(), p.expected.getAlpha()) && near(actual.getRed(), p.expected.getRed()) &&
              near(actual.getGreen(), p.expected.getGreen()) && near(actual.getBlue(), p.expected.getBlue())))
            failures.add("(" + juce::String(p.x) + "," + juce::String(p.y) + ") is " + describe(actual) +
                         ", expected " + describe(p.expected));
    }
    if (failures.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << failures.joinIntoString("; ").toStdString();
}

// The build's gallery folder (KELVORA_GALLERY_DIR in the environment, else the one the build names).
inline juce::File galleryFolder()
{
    if (const char* fromEnvironment = std::getenv("KELVORA_GALLERY_DIR");
        fromEnvironment != nullptr && *fromEnvironment)
        return juce::File(juce::String::fromUTF8(fromEnvironment));
#ifdef KELVORA_GALLERY_DIR
    return juce::File(KELVORA_GALLERY_DIR);
#else
    return juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("kelvora-gallery");
#endif
}

// Writes the image as <name>.png into the gallery folder; returns the file (empty when writing failed).
inline juce::File saveToGallery(const juce::Image& image, const juce::String& name)
{
    auto folder = galleryFolder();
    if (!folder.createDirectory())
        return {};
    auto file = folder.getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (!out.openedOk() || !png.writeImageToStream(image, out))
        return {};
    return file;
}

enum class Scheme
{
    light,
    dark
};

inline const char* schemeName(Scheme scheme)
{
    return scheme == Scheme::dark ? "dark" : "light";
}

// Renders one gallery entry in both schemes: "<name>-light.png" and "<name>-dark.png". make builds the
// component as it shows in that scheme.
inline void saveGalleryEntry(const juce::String& name, int width, int height,
                             const std::function<std::unique_ptr<juce::Component>(Scheme)>& make)
{
    for (auto scheme : {Scheme::light, Scheme::dark})
    {
        auto component = make(scheme);
        ASSERT_NE(component, nullptr);
        const auto file = saveToGallery(renderComponent(*component, width, height), name + "-" + schemeName(scheme));
        EXPECT_TRUE(file.existsAsFile()) << "gallery entry " << name << " was not written to "
                                         << galleryFolder().getFullPathName();
    }
}

} // namespace kelvora::test

/*
 * Fills a page with a title, a ticked checklist of steps and a picture, stacked under a navigation
 * bar. The constructor makes the bar, the title and one text view per instruction; resized() then
 * works out every position from top to bottom and stores the tick and picture rectangles that
 * paint() draws into. The picture is fetched through the caller's function and kept with the name
 * it was asked for, so a change of colour scheme, which changes the name, leads to a new fetch.
 */
#include "ui/window/shared/views/NotFoundPage.h"

#include "ui/kit/controls/NavigationBar.h"

#include <cmath>

namespace kelvora::ui
{

NotFoundPage::NotFoundPage(Target target, MenuContent menuContent, PictureSource source)
    : which(target), pictures(std::move(source))
{
    navBar = std::make_unique<CustomNavBar>(nullptr, nullptr, menuContent ? menuContent() : nullptr);
    addAndMakeVisible(*navBar);
    titleLabel = std::make_unique<TextView>(title(), kitFont(TextStyle::title));
    titleLabel->setJustification(juce::Justification::centred);
    addAndMakeVisible(*titleLabel);
    for (const auto& line : instructions())
    {
        lines.push_back(std::make_unique<TextView>(line));
        addAndMakeVisible(*lines.back());
    }
    // One rectangle per line: painting, layout and checklistBounds() use the same index for a line
    // and its tick, so both vectors must keep the same length.
    tickBounds.resize(lines.size());
}

// Defined here because the header only declares CustomNavBar, and its unique_ptr needs the full
// type to delete it.
NotFoundPage::~NotFoundPage() = default;

juce::String NotFoundPage::title() const
{
    return which == Target::rack ? "No Racks Found" : "Device Not Found";
}

juce::StringArray NotFoundPage::instructions() const
{
    if (which == Target::rack)
        return {"Connect your Mac with a USB cable", "Insert the Vandrel plugin into your DAW",
                "In the plugin window, choose this device"};
    return {"Connect your iOS device with a USB cable", "Launch the Tamo app on your iOS device"};
}

juce::String NotFoundPage::pictureName() const
{
    return colorScheme(*this) == ColorScheme::dark ? "rack_not_found_dark" : "rack_not_found";
}

juce::Rectangle<float> NotFoundPage::pictureBounds() const
{
    return picture;
}

juce::Rectangle<int> NotFoundPage::checklistBounds() const
{
    // getUnion() ignores an empty rectangle, so this start value does not pull the page's origin
    // into the result.
    juce::Rectangle<int> all;
    for (std::size_t i = 0; i < lines.size(); ++i)
        all = all.getUnion(lines[i]->getBounds().expanded(defaultPadding).getUnion(tickBounds[i].toNearestInt()));
    return all;
}

void NotFoundPage::paint(juce::Graphics& g)
{
    const auto tickColour = primaryColor(*this).opacity(0.6).toJuce();
    for (const auto& tick : tickBounds)
        drawSymbol(g, "checkmark.circle", tick, tickColour);
    const auto name = pictureName();
    // Just the image is swapped here. It is drawn into the rectangle from the last resized(),
    // fitted inside it with its proportions kept.
    if (name != shownPictureName && pictures)
    {
        // The scheme may change while the page is shown: the picture follows it.
        shownPicture = pictures(name);
        shownPictureName = name;
    }
    if (shownPicture.isValid())
    {
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        g.drawImage(shownPicture, picture, juce::RectanglePlacement::centred);
    }
}

void NotFoundPage::resized()
{
    auto area = getLocalBounds();
    const int barHeight = navBar->idealHeight();
    navBar->setBounds(area.removeFromTop(barHeight));

    // The picture is always 160 points wide; its height follows from its aspect.
    float pictureHeight = 0.0f;
    if (pictures)
    {
        // Also asks again after an invalid image, which paint() does not do while the name stays
        // the same.
        if (!shownPicture.isValid() || shownPictureName != pictureName())
        {
            shownPictureName = pictureName();
            shownPicture = pictures(shownPictureName);
        }
        // An image of 400 by 300 gets 160 * 300 / 400 = 120 points. Without a valid image the
        // height stays 0 and the division is skipped.
        if (shownPicture.isValid())
            pictureHeight = pictureWidth * static_cast<float>(shownPicture.getHeight()) /
                            static_cast<float>(shownPicture.getWidth());
    }

    const int titleHeight = titleLabel->idealHeight(0);
    const auto bodyFont = kitFont(TextStyle::body);
    const int lineHeight = static_cast<int>(std::ceil(bodyFont.getHeight())) + 2 * defaultPadding;
    const int tickSide = 16 + 2 * defaultPadding;
    // A row must hold both the padded text and the padded tick of 16 + 2 * 8 = 32. A font 17.2
    // high gives 18 + 16 = 34, so the text decides.
    const int rowHeight = std::max(lineHeight, tickSide);
    const int checklistHeight = static_cast<int>(lines.size()) * rowHeight;
    int checklistWidth = 0;
    for (const auto& line : lines)
        checklistWidth = std::max(checklistWidth, tickSide + 2 * defaultPadding + line->idealWidth());

    // Four flexible spaces share what is left.
    const int fixed = titleHeight + checklistHeight + static_cast<int>(std::ceil(pictureHeight));
    // With 600 points left and 252 fixed, each space is 348 / 4 = 87. When the content is too tall
    // the spaces drop to 0 and it runs past the bottom instead of overlapping.
    const float space = std::max(0.0f, static_cast<float>(area.getHeight() - fixed) / 4.0f);
    float y = static_cast<float>(area.getY()) + space;
    titleLabel->setBounds(area.getX(), juce::roundToInt(y), area.getWidth(), titleHeight);
    y += static_cast<float>(titleHeight) + space;

    const int left = area.getCentreX() - checklistWidth / 2;
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        const int top = juce::roundToInt(y) + static_cast<int>(i) * rowHeight;
        tickBounds[i] = juce::Rectangle<float>(static_cast<float>(left + defaultPadding),
                                               static_cast<float>(top + (rowHeight - 16) / 2), 16.0f, 16.0f);
        lines[i]->setBounds(left + tickSide + defaultPadding, top + (rowHeight - lineHeight) / 2 + defaultPadding,
                            lines[i]->idealWidth() + 2, lineHeight - 2 * defaultPadding);
    }
    y += static_cast<float>(checklistHeight) + space;
    picture = juce::Rectangle<float>(pictureWidth, pictureHeight)
                  .withPosition(static_cast<float>(area.getCentreX()) - pictureWidth / 2, y);
}

} // namespace kelvora::ui

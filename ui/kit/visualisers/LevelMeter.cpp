/*
 * Draws a multi-channel level meter and a clickable peak readout. View follows the channel count
 * and, for each count it receives, builds a new IndicatorView with a grid on top. The
 * IndicatorView's Coordinator answers draw calls: it converts the provider's decibels to relative
 * heights, copies them into RenderResourceBuffers and encodes one quad. The buffers reach
 * Shader::bind as plain lists, so both sides must agree on their order. PeakDBText stands apart
 * and reads its provider when it paints. Channel counts and peak changes are both taken over on
 * the queue passed in.
 */
#include "ui/kit/visualisers/LevelMeter.h"

#include "ui/kit/style/TamoTheme.h"

#include <cmath>
#include <cstdio>

namespace kelvora::ui
{

double LevelMeterDecibelsToRelativePositions::convert(float decibel)
{
    // The scale's linear position comes first and is then bent: −24 dB lies halfway, at 0.5, and
    // becomes 0.5^0.8 ≈ 0.574. The linear value must not be negative, as pow gives NaN for a
    // negative base with a fractional exponent.
    const auto linear = static_cast<float>(DecibelScale::convert(decibel));
    return static_cast<double>(std::pow(linear, 0.8f));
}

std::vector<float> LevelMeterDecibelsToRelativePositions::convert(std::span<const float> decibels)
{
    std::vector<float> positions;
    positions.reserve(decibels.size());
    for (float d : decibels)
        positions.push_back(static_cast<float>(convert(d)));
    return positions;
}

namespace LevelMeter
{
namespace
{

Float4 float4At(std::span<const float> components)
{
    // A colour of fewer than four components reads as opaque black beyond them.
    Float4 c{0.0f, 0.0f, 0.0f, 1.0f};
    float* out[4] = {&c.x, &c.y, &c.z, &c.w};
    for (std::size_t i = 0; i < 4 && i < components.size(); ++i)
        *out[i] = components[i];
    return c;
}

const std::vector<float>& cornerPositions()
{
    // Four corners of x, y, z, w in triangle-strip order: bottom left, bottom right, top left, top
    // right. The strip's two triangles share the middle two corners and together fill the whole
    // view.
    static const std::vector<float> vertices{-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1};
    return vertices;
}

const std::vector<float>& cornerTexCoords()
{
    // One u, v pair per corner, in the same order as the positions. v is 0 at the top and 1 at the
    // bottom, which matches the converted levels, so the shader can compare the two directly.
    static const std::vector<float> texture{0, 1, 1, 1, 0, 0, 1, 0};
    return texture;
}

} // namespace

std::optional<VertexBufferType> vertexBufferTypeFromRaw(int rawValue)
{
    // Casting an out-of-range number would give a value with no enumerator, so −1 or 2 yields
    // nothing. The limit has to move with the enum.
    if (rawValue < 0 || rawValue > 1)
        return std::nullopt;
    return static_cast<VertexBufferType>(rawValue);
}

std::optional<FragmentBufferType> fragmentBufferTypeFromRaw(int rawValue)
{
    if (rawValue < 0 || rawValue > 8)
        return std::nullopt;
    return static_cast<FragmentBufferType>(rawValue);
}

const std::vector<VertexBufferType>& vertexBufferTypes()
{
    static const std::vector<VertexBufferType> types{VertexBufferType::vertexPositionBuffer,
                                                     VertexBufferType::texCoordBuffer};
    return types;
}

const std::vector<FragmentBufferType>& fragmentBufferTypes()
{
    static const std::vector<FragmentBufferType> types = []
    {
        // Counting up makes the list index equal the raw value. The upper bound 8 is repeated in
        // fragmentBufferTypeFromRaw and must change together with it.
        std::vector<FragmentBufferType> all;
        for (int i = 0; i <= 8; ++i)
            all.push_back(static_cast<FragmentBufferType>(i));
        return all;
    }();
    return types;
}

MetalGradient negativeAreaGradient()
{
    return {Color::rgba(0.2, 1.0, 0.5, 1.0), Color::rgba(0.0, 1.0, 0.2, 1.0)};
}

MetalGradient positiveAreaGradient()
{
    return {Color::rgba(1.0, 0.5, 0.0, 1.0), Color::rgba(2.0, 0.0, 0.0, 1.0)};
}

// The three height buffers start with one entry per channel, and a negative count is taken as 0.
// The clamp is written out for each buffer because the member numChannels is declared after them
// and is not yet initialised when they are built.
RenderResourceBuffers::RenderResourceBuffers(std::int64_t n, const MetalGradient& negative,
                                             const MetalGradient& positive)
    : vertexPositionBuffer(cornerPositions()), texCoordBuffer(cornerTexCoords()),
      peakHeightsBuffer(std::vector<float>(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), 0.0f)),
      rmsHeightsBuffer(std::vector<float>(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), 0.0f)),
      peakHoldHeightsBuffer(std::vector<float>(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), 0.0f)),
      numChannelsBuffer(std::vector<std::int64_t>{std::max<std::int64_t>(n, 0)}),
      numChannels(std::max<std::int64_t>(n, 0)), startColorOfNegativeAreaBuffer(negative.startColorAsArray()),
      endColorOfNegativeAreaBuffer(negative.endColorAsArray()),
      startColorOfPositiveAreaBuffer(positive.startColorAsArray()),
      endColorOfPositiveAreaBuffer(positive.endColorAsArray()),
      zeroDBRelativePositionBuffer(
          std::vector<float>{static_cast<float>(LevelMeterDecibelsToRelativePositions::convert(0.0f))})
{
}

void RenderResourceBuffers::update(std::span<const float> peakHeights, std::span<const float> rmsHeights,
                                   std::span<const float> peakHoldHeights)
{
    const auto n = static_cast<std::size_t>(numChannels);
    const auto copy = [&](MetalResourceBuffer<float>& buffer, std::span<const float> values)
    {
        // Starting from n bottoms and overwriting the front handles both mismatches: with two
        // channels, {0.3} becomes {0.3, 1.0} and {0.3, 0.4, 0.5} becomes {0.3, 0.4}. The buffer
        // therefore always receives exactly n values. The scratch vector is kept between calls to
        // reuse its storage.
        padded.assign(n, 1.0f);
        std::copy_n(values.begin(), std::min(n, values.size()), padded.begin());
        buffer.update(padded);
    };
    copy(peakHeightsBuffer, peakHeights);
    copy(rmsHeightsBuffer, rmsHeights);
    numChannelsBuffer.update(std::vector<std::int64_t>{numChannels});
    copy(peakHoldHeightsBuffer, peakHoldHeights);
}

std::vector<BufferBinding> RenderResourceBuffers::buffersToVertexShader() const
{
    std::vector<BufferBinding> list;
    for (auto type : vertexBufferTypes())
        list.push_back(type == VertexBufferType::vertexPositionBuffer ? vertexPositionBuffer.binding()
                                                                      : texCoordBuffer.binding());
    return list;
}

std::vector<BufferBinding> RenderResourceBuffers::buffersToFragmentShader() const
{
    std::vector<BufferBinding> list;
    for (auto type : fragmentBufferTypes())
    {
        // Each kind must push exactly one binding. A kind without a case would add nothing and
        // shift all later buffers down one index, so Shader::bind would read the wrong ones.
        switch (type)
        {
        case FragmentBufferType::peakHeightsBuffer:
            list.push_back(peakHeightsBuffer.binding());
            break;
        case FragmentBufferType::rmsHeightsBuffer:
            list.push_back(rmsHeightsBuffer.binding());
            break;
        case FragmentBufferType::peakHoldHeightsBuffer:
            list.push_back(peakHoldHeightsBuffer.binding());
            break;
        case FragmentBufferType::numChannelsBuffer:
            list.push_back(numChannelsBuffer.binding());
            break;
        case FragmentBufferType::startColorOfNegativeAreaBuffer:
            list.push_back(startColorOfNegativeAreaBuffer.binding());
            break;
        case FragmentBufferType::endColorOfNegativeAreaBuffer:
            list.push_back(endColorOfNegativeAreaBuffer.binding());
            break;
        case FragmentBufferType::startColorOfPositiveAreaBuffer:
            list.push_back(startColorOfPositiveAreaBuffer.binding());
            break;
        case FragmentBufferType::endColorOfPositiveAreaBuffer:
            list.push_back(endColorOfPositiveAreaBuffer.binding());
            break;
        case FragmentBufferType::zeroDBRelativePositionBuffer:
            list.push_back(zeroDBRelativePositionBuffer.binding());
            break;
        }
    }
    return list;
}

// Gives the positional lists their names: the index here is the raw value of the buffer's kind.
// Lists that are too short yield nothing, which is checked before any element is read.
std::optional<Shader::Arguments> Shader::bind(std::span<const BufferBinding> vertexBuffers,
                                              std::span<const BufferBinding> fragmentBuffers)
{
    if (vertexBuffers.size() < 2 || fragmentBuffers.size() < 9)
        return std::nullopt;
    Arguments a;
    a.positions = vertexBuffers[0].as<float>();
    a.texCoords = vertexBuffers[1].as<float>();
    a.relativeHeight = fragmentBuffers[0].as<float>();
    a.rmsBuffer = fragmentBuffers[1].as<float>();
    a.peakHoldBuffer = fragmentBuffers[2].as<float>();
    const auto count = fragmentBuffers[3].as<std::int64_t>();
    // Only the low 32 bits of the stored count are read, as a signed number, and an empty buffer
    // counts as 0 channels. A negative result ends in the check below like 0.
    a.numChannels = count.empty() ? 0 : static_cast<int>(static_cast<std::int32_t>(count[0] & 0xffffffff));
    a.startColorOfNegativeArea = float4At(fragmentBuffers[4].as<float>());
    a.endColorOfNegativeArea = float4At(fragmentBuffers[5].as<float>());
    a.startColorOfPositiveArea = float4At(fragmentBuffers[6].as<float>());
    a.endColorOfPositiveArea = float4At(fragmentBuffers[7].as<float>());
    const auto zero = fragmentBuffers[8].as<float>();
    a.zeroDBRelativePosition = zero.empty() ? 0.0f : zero[0];
    // Reading a channel the buffers do not hold would read past them: such a frame draws nothing.
    const auto n = static_cast<std::size_t>(std::max(a.numChannels, 0));
    // 16 is four corners of four position components, 8 is four corners of u and v. Refusing 0
    // channels also protects columnAt, whose clamp to numChannels − 1 needs at least one channel.
    if (n == 0 || a.positions.size() < 16 || a.texCoords.size() < 8 || a.relativeHeight.size() < n ||
        a.rmsBuffer.size() < n || a.peakHoldBuffer.size() < n)
        return std::nullopt;
    return a;
}

VertexOut<Shader::numVaryings> Shader::vertex(const Arguments& a, std::uint32_t vid)
{
    VertexOut<numVaryings> out;
    // The wrap keeps every index inside the sizes that bind has checked. Vertex 3 reads positions
    // 12 to 15 and texture values 6 and 7: the corner (1, 1) with u 1 and v 0.
    const std::size_t i = vid % 4;
    out.position = {a.positions[i * 4], a.positions[i * 4 + 1], a.positions[i * 4 + 2], a.positions[i * 4 + 3]};
    out.varyings = {a.texCoords[i * 2], a.texCoords[i * 2 + 1]};
    return out;
}

// The 4 vertices match the corner tables above. The resources are declared before the command
// buffer factory, so they already exist when it is given them.
Coordinator::Coordinator(std::shared_ptr<LevelsProvider> provider, std::int64_t n)
    : renderResources(std::make_shared<RenderResourceBuffers>(n, negativeAreaGradient(), positiveAreaGradient())),
      commandBufferFactory(4, PrimitiveType::triangleStrip, renderResources), levelsProvider(std::move(provider)),
      numChannels(n), descriptor{RenderPassDescriptor::LoadAction::clear, {0.0f, 0.0f, 0.0f, 1.0f}}
{
}

void Coordinator::updateResources()
{
    // Without a provider the buffers keep what they hold.
    if (levelsProvider == nullptr)
        return;
    const auto peaks = LevelMeterDecibelsToRelativePositions::convert(levelsProvider->peaksDB());
    const auto rms = LevelMeterDecibelsToRelativePositions::convert(levelsProvider->rmsDB());
    const auto holds = LevelMeterDecibelsToRelativePositions::convert(levelsProvider->peakHoldsDB());
    renderResources->update(peaks, rms, holds);
}

void Coordinator::draw(MetalView& view)
{
    // Levels are taken over before the drawable is asked for, so the buffers are refreshed even
    // when there is nothing to draw into. After that the order matters: the pass is encoded, then
    // stored, and only then presented.
    updateResources();
    auto* drawable = view.currentDrawable();
    if (drawable == nullptr)
        return;
    commandBufferFactory.encode(*drawable, descriptor);
    drawable->store(descriptor.clearColor);
    view.present(*drawable);
}

IndicatorView::IndicatorView(std::shared_ptr<LevelsProvider> provider, std::int64_t n)
{
    // For 0 channels or fewer no coordinator is made and the view below gets a null delegate.
    if (n > 0)
        coordinatorObject = std::make_unique<Coordinator>(std::move(provider), n);
    view = MetalView::createWithInitialConfig(coordinatorObject.get(), false);
    view->layersBeneath = [](juce::Graphics& g) { g.fillAll(View::backgroundColor().toJuce()); };
    view->setCachesLayersBeneath(true); // a fixed colour
    addAndMakeVisible(*view);
    setInterceptsMouseClicks(false, false);
}

IndicatorView::~IndicatorView()
{
    // Detaches the coordinator while both objects still exist. The view is declared last and so is
    // destroyed first, before the coordinator it used.
    view->setDelegate(nullptr);
}

void IndicatorView::resized()
{
    view->setBounds(getLocalBounds());
}

View::View(std::shared_ptr<LevelsProvider> levels, std::shared_ptr<OptionalNumChannelsProvider> channels,
           std::shared_ptr<MainQueue> queue)
    : levelsProvider(std::move(levels)), channelsProvider(std::move(channels))
{
    setInterceptsMouseClicks(false, false);
    if (channelsProvider == nullptr)
        return;
    // Takes the count known now, so that the rebuild at the end need not wait for the first
    // published one. A missing or negative count becomes 0.
    channelCount = std::max<std::int64_t>(channelsProvider->numChannels().value_or(0), 0);
    auto publisher = channelsProvider->numChannelsPublisher();
    if (!publisher)
        return; // nothing to follow: the meter shows nothing
    // Counts may be published on any thread; the meter takes them on the main queue.
    channelCountSubscription = publisher->receiveOn(std::move(queue))
                                   .sink(
                                       [this, weak = std::weak_ptr<bool>(alive)](std::int64_t count)
                                       {
                                           // A count may still be queued when the view is
                                           // destroyed. The token is tested before any member is
                                           // touched, because `this` may be dangling by then.
                                           if (weak.expired())
                                               return;
                                           channelCount = std::max<std::int64_t>(count, 0);
                                           rebuild();
                                       });
    rebuild();
}

View::~View()
{
    channelCountSubscription.cancel();
    alive.reset();
}

const Color& View::backgroundColor()
{
    static const Color colour = Color::fromHex("191919");
    return colour;
}

void View::rebuild()
{
    // The buffers are sized for one fixed count, so a new count needs a whole new indicator. It is
    // not compared with the previous count: a repeated one rebuilds too.
    indicatorView = std::make_unique<IndicatorView>(levelsProvider, channelCount);
    addAndMakeVisible(*indicatorView);
    gridLines.reset();
    if (channelCount > 0)
    {
        std::vector<float> vertical;
        // Both outer edges are included, giving one line more than there are channels: two
        // channels give 0, 0.5 and 1.
        for (std::int64_t i = 0; i <= channelCount; ++i)
            vertical.push_back(static_cast<float>(i) / static_cast<float>(channelCount));
        const auto zeroDB = static_cast<float>(LevelMeterDecibelsToRelativePositions::convert(0.0f));
        gridLines = std::make_unique<GridLines>(vertical, std::vector<float>{0.0f, zeroDB, 1.0f}, 0.0f, Color::gray());
        gridLines->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(*gridLines);
    }
    // The new children have no size yet, and JUCE does not call this by itself while the view's
    // own bounds stay the same.
    resized();
}

void View::resized()
{
    if (indicatorView != nullptr)
        indicatorView->setBounds(getLocalBounds());
    if (gridLines != nullptr)
    {
        // A grid exists only for a count above 0, so the division is sound. Lines take 6 % of a
        // column: a width of 200 with two channels gives 6.
        gridLines->lineWidth = static_cast<float>(getWidth()) / static_cast<float>(channelCount) * 0.06f;
        gridLines->setBounds(getLocalBounds());
    }
}

} // namespace LevelMeter

// The provider must not be null, as it is used at once to subscribe.
PeakDBText::PeakDBText(std::shared_ptr<ObservablePeakDBProvider> p, float size, std::shared_ptr<MainQueue> queue)
    : fontSize(size), provider(std::move(p))
{
    // The provider announces before it changes, possibly on its audio thread: read it later, on the main queue.
    changes = provider->objectWillChange.eraseToAnyPublisher()
                  .receiveOn(std::move(queue))
                  .sink(
                      [this, weak = std::weak_ptr<bool>(alive)]
                      {
                          if (!weak.expired())
                              repaint();
                      });
}

PeakDBText::~PeakDBText()
{
    changes.cancel();
    alive.reset();
}

std::string PeakDBText::label(float v)
{
    // NaN compares false with everything and needs its own test. Exactly −70 is still printed as a
    // number.
    if (v < -70.0f || std::isnan(v))
        return "- inf dB";
    char text[64];
    // Only the plus is added by hand, as the format supplies a minus itself: 3.5 gives "+3.5 dB".
    // Even the largest float, with 39 digits before the point, fits the array.
    std::snprintf(text, sizeof text, "%s%.1f dB", v >= 0.0f ? "+" : "", static_cast<double>(v));
    return text;
}

Color PeakDBText::color(float v)
{
    static const Color red = Color::fromHex("FF3B30");
    // NaN fails the comparison and gets the grey.
    return v >= 0.0f ? red : Color::lightGray();
}

void PeakDBText::paint(juce::Graphics& g)
{
    g.setFont(kitFont(fontSize));
    g.setColour(color().toJuce());
    g.drawText(juce::String(label()), getLocalBounds(), juce::Justification::centred, false);
}

void PeakDBText::mouseUp(const juce::MouseEvent& e)
{
    // The second release of a double click has a count of 2 and is ignored, as is a release after
    // a drag. No repaint is asked for here: the text follows the provider's announcement.
    if (e.getNumberOfClicks() == 1 && !e.mouseWasDraggedSinceMouseDown())
        provider->resetPeaks();
}

} // namespace kelvora::ui

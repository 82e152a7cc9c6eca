/*
 * Builds sliders, parameter panels, editors and preview mocks, and passes them to saveGalleryEntry
 * as functions from a colour scheme to a component. Each function fills a Stage through add(),
 * which collects captioned views that the stage stacks from top to bottom when it is laid out. A
 * view therefore needs a usable height before layout: its own, one set by sized(), or one given to
 * add(). The panels share one manual queue that is not drained here, so the pictures show the
 * state left by construction and by direct calls on the views.
 */
#include "tests/support/ComponentSnapshot.h"
#include "tests/support/ManualMainQueue.h"
#include "tests/ui/kit/KitMouse.h"
#include "ui/basics/mocks/GeneratedMocks.h"
#include "ui/kit/controls/BackgroundView.h"
#include "ui/kit/panels/ParameterPanel.h"
#include "ui/kit/previews/PreviewProviders.h"
#include "ui/kit/style/TamoTheme.h"
#include "ui/kit/visualisers/LevelMeter.h"

#include <gtest/gtest.h>

namespace kelvora::ui
{
namespace
{

// The scheme decides the first two colours; the other two are shared by dark and light.
TamoTheme themeFor(test::Scheme scheme)
{
    if (scheme == test::Scheme::dark)
        return {Color::white(), Color::background(), Color::tamoPrimaryDark(), Color::tamoPrimaryLight()};
    return {Color::black(), Color::backgroundLight(), Color::tamoPrimaryDark(), Color::tamoPrimaryLight()};
}

// A window-like root: the scheme's background picture, and the views stacked top to bottom with a caption each.
class Stage : public juce::Component
{
public:
    explicit Stage(test::Scheme scheme) : background(true)
    {
        setTamoTheme(*this, themeFor(scheme));
        setColorScheme(*this, scheme == test::Scheme::dark ? ColorScheme::dark : ColorScheme::light);
        // Added in the constructor, ahead of any row, so that the rows are painted on top of it.
        addAndMakeVisible(background);
    }

    // A view at its own size, or at the given height.
    Stage& add(const juce::String& caption, std::unique_ptr<juce::Component> view, int height = -1)
    {
        auto label = std::make_unique<VerbatimText>(caption);
        addAndMakeVisible(*label);
        addAndMakeVisible(*view);
        // Moving the two pointers into the row leaves the components themselves in place, so the
        // stage's links to its children stay valid. The default height of -1 means that the view's
        // own height is used.
        rows.push_back({std::move(label), std::move(view), height});
        return *this;
    }

    // Each row takes 18 for its caption, then the view's height, then a gap of 8. With a first
    // view 20 high, the caption sits at 8, the view at 26 and the next caption at 54.
    void resized() override
    {
        background.setBounds(getLocalBounds());
        int y = 8;
        for (auto& row : rows)
        {
            row.label->setBounds(12, y, getWidth() - 24, 16);
            y += 18;
            // A positive height from add() wins over the view's own. A view with neither gets a
            // height of zero and does not show.
            const int h = row.height > 0 ? row.height : row.view->getHeight();
            // A view keeps its own width up to the stage's width less 24, and one without a width
            // takes all of that. On a stage of 460 the limit is 436, so a slider of 400 stays at
            // 400.
            const int w = row.view->getWidth() > 0 ? std::min(row.view->getWidth(), getWidth() - 24) : getWidth() - 24;
            row.view->setBounds(12, y, w, h);
            y += h + 8;
        }
    }

private:
    struct Row
    {
        std::unique_ptr<VerbatimText> label;
        std::unique_ptr<juce::Component> view;
        int height;
    };
    BackgroundView background;
    std::vector<Row> rows;
};

// Sizes a view before it reaches the stage, which reads width and height from the view when it
// lays out its rows.
std::unique_ptr<juce::Component> sized(std::unique_ptr<juce::Component> c, int w, int h)
{
    c->setSize(w, h);
    return c;
}

// A slider that owns the value it shows.
template <typename Slider, typename... Args> std::unique_ptr<juce::Component> ownedSlider(double initial, Args... args)
{
    // Depends on the template's slider type, so each kind of slider gets its own holder. The
    // slider is declared last and is therefore destroyed before the holder lets go of the value.
    struct Holder : juce::Component
    {
        std::shared_ptr<double> value;
        std::unique_ptr<Slider> slider;
        void resized() override { slider->setBounds(getLocalBounds()); }
        // A faint guide where the track runs (the slider draws none of its own).
        void paint(juce::Graphics& g) override
        {
            // The theme is looked up while painting, because the holder is built before it has a
            // parent.
            g.setColour(tamoTheme(*this).foreground.toJuce().withAlpha(0.25f));
            const auto c = getLocalBounds().toFloat().getCentre();
            if (slider->isVertical())
                g.drawLine(c.x, 0.0f, c.x, float(getHeight()), 1.0f);
            else
                g.drawLine(0.0f, c.y, float(getWidth()), c.y, 1.0f);
        }
    };
    auto holder = std::make_unique<Holder>();
    holder->value = std::make_shared<double>(initial);
    auto v = holder->value;
    // Both lambdas hold the value through their own shared pointer, so the binding stays valid for
    // as long as the slider keeps it. What the slider writes through the setter is what the getter
    // returns next.
    holder->slider = std::make_unique<Slider>(Binding<double>([v] { return *v; }, [v](double x) { *v = x; }), args...);
    holder->addAndMakeVisible(*holder->slider);
    return holder;
}

// Fills in the constructor arguments that are the same for all the mocks here. The mock takes the
// text before the name, the other way round from this function; both are strings, so swapping them
// would still compile.
std::shared_ptr<ObservableAudioProcessorParameterMock> parameter(const std::string& name, float value,
                                                                 const std::string& text, const std::string& unit,
                                                                 bool isBoolean = false,
                                                                 std::vector<std::string> strings = {})
{
    return std::make_shared<ObservableAudioProcessorParameterMock>(0, 0.5f, text, name, unit, value, 100, false,
                                                                   isBoolean, std::move(strings));
}

// Lives at namespace scope so that factories without captures and the local Meter struct can use
// it. It also outlives the views built by the tests.
const auto queue = std::make_shared<test::ManualMainQueue>();

TEST(PanelsGallery, Sliders)
{
    test::saveGalleryEntry(
        "sliders", 460, 330,
        [](test::Scheme s)
        {
            auto stage = std::make_unique<Stage>(s);
            // The empty callbacks are written out with their types because ownedSlider deduces its
            // arguments, and a bare {} would give it nothing to deduce from.
            stage->add("TriangleSlider down, 0.3",
                       sized(ownedSlider<TriangleSlider>(0.3, std::function<void(bool)>{}, std::function<void()>{},
                                                         std::function<void()>{}, TriangleDirection::down, 20.0),
                             400, 20));
            stage->add("TriangleSlider up, 0.75",
                       sized(ownedSlider<TriangleSlider>(0.75, std::function<void(bool)>{}, std::function<void()>{},
                                                         std::function<void()>{}, TriangleDirection::up, 20.0),
                             400, 20));
            stage->add("SliderBase without a track, round handle, 0.5",
                       sized(ownedSlider<SliderBase>(0.5, 24.0, std::function<void(bool)>{}, std::function<void()>{},
                                                     std::function<void()>{}, false, false,
                                                     []
                                                     {
                                                         struct Dot : juce::Component
                                                         {
                                                             void paint(juce::Graphics& g) override
                                                             {
                                                                 g.setColour(Color::tamoOrangeLight().toJuce());
                                                                 g.fillEllipse(getLocalBounds().toFloat());
                                                             }
                                                         };
                                                         auto d = std::make_unique<Dot>();
                                                         // Matches the 24.0 passed to the slider and the
                                                         // row's height of 24, so the ellipse comes out as a
                                                         // circle.
                                                         d->setSize(24, 24);
                                                         // Converts to the base pointer here, since the
                                                         // lambda's return type is deduced from this
                                                         // statement and would otherwise be a pointer to Dot.
                                                         return std::unique_ptr<juce::Component>(std::move(d));
                                                     }),
                             400, 24));
            auto vertical = std::make_unique<juce::Component>();
            struct Pair : juce::Component
            {
                // Both sliders are made by member initialisers, which run before the constructor's
                // body, so it can dereference them at once.
                std::unique_ptr<juce::Component> a =
                    ownedSlider<TriangleSlider>(0.8, std::function<void(bool)>{}, std::function<void()>{},
                                                std::function<void()>{}, TriangleDirection::left, 20.0);
                std::unique_ptr<juce::Component> b =
                    ownedSlider<TriangleSlider>(0.2, std::function<void(bool)>{}, std::function<void()>{},
                                                std::function<void()>{}, TriangleDirection::right, 20.0);
                Pair()
                {
                    addAndMakeVisible(*a);
                    addAndMakeVisible(*b);
                }
                void resized() override
                {
                    // At the pair's height of 150 each slider is 20 wide and 130 tall, with 30
                    // pixels between the two.
                    a->setBounds(10, 10, 20, getHeight() - 20);
                    b->setBounds(60, 10, 20, getHeight() - 20);
                }
            };
            stage->add("Vertical: left at 0.8, right at 0.2", sized(std::make_unique<Pair>(), 100, 150));
            return stage;
        });
}

TEST(PanelsGallery, FloatParameterPanel)
{
    test::saveGalleryEntry(
        "float-parameter-panel", 460, 330,
        [](test::Scheme s)
        {
            auto stage = std::make_unique<Stage>(s);
            // The panels in this test are added without a size, so each row takes the height the
            // panel has by itself.
            stage->add("FloatParameterPanel_Preview: preview parameter, blue", FloatParameterPanel_Preview(queue));
            stage->add("Default colours, 0.8, with a description",
                       std::make_unique<FloatParameterPanel>(parameter("Cutoff", 0.8f, "12.4", "kHz"), std::nullopt,
                                                             std::nullopt, juce::String("Low-pass corner"), queue));
            // Held by its own type at first, because the next steps need view(), which a plain
            // component does not offer. They must come before the move into the stage, which
            // leaves this pointer null.
            auto editing = std::make_unique<FloatParameterPanel>(parameter("Gain", 0.25f, "-12.0", "dB"), std::nullopt,
                                                                 std::nullopt, std::nullopt, queue);
            // The click on the value comes before the text is set, so that the field is in use
            // when it gets -3.5 in place of the parameter's -12.0.
            test::KitMouse::click(editing->view().valueTextArea());
            editing->view().textField().setText("-3.5", false);
            stage->add("Text-edit mode", std::move(editing));
            return stage;
        });
}

TEST(PanelsGallery, BoolAndChoicePanels)
{
    test::saveGalleryEntry("bool-and-choice-panels", 460, 310,
                           [](test::Scheme s)
                           {
                               auto stage = std::make_unique<Stage>(s);
                               // The view takes its state as a plain bool, so on and off need no
                               // parameter behind them. The null at the end means that no action
                               // is attached.
                               stage->add("BoolParameterPanelView on",
                                          std::make_unique<BoolParameterPanelView>("Bypass", std::nullopt, std::nullopt,
                                                                                   std::nullopt, true, nullptr));
                               stage->add("BoolParameterPanelView off",
                                          std::make_unique<BoolParameterPanelView>("Bypass", std::nullopt, std::nullopt,
                                                                                   std::nullopt, false, nullptr));
                               // The current choice is given as text, not as an index: "Auto" is
                               // the third of the three options.
                               stage->add("ChoiceParameterPanelView",
                                          std::make_unique<ChoiceParameterPanelView>(
                                              "Mode", std::nullopt, std::nullopt,
                                              std::vector<juce::String>{"Off", "On", "Auto"}, "Auto", nullptr));
                               return stage;
                           });
}

// Makes new mocks on each call, so the pictures for the two schemes share no parameter objects.
std::vector<std::shared_ptr<ObservableAudioProcessorParameterMock>> someParameters()
{
    // The first is flagged as boolean, the second carries a list of strings, and the last two have
    // neither. The value 0.5 of "Mode" agrees with its text: three choices spread over 0 to 1 lie
    // at 0, 0.5 and 1, and "On" is the middle one.
    return {parameter("Bypass", 0.0f, "Off", "", true), parameter("Mode", 0.5f, "On", "", false, {"Off", "On", "Auto"}),
            parameter("Mix", 0.65f, "65", "%"), parameter("Drive", 0.3f, "4.5", "dB")};
}

TEST(PanelsGallery, AudioProcessorEditor)
{
    test::saveGalleryEntry("audio-processor-editor", 460, 300,
                           [](test::Scheme s)
                           {
                               auto stage = std::make_unique<Stage>(s);
                               // The height of 260 replaces the editor's own. Starting at y = 26,
                               // below the caption, it ends at 286 and fits the 300 of the
                               // picture.
                               stage->add("AudioProcessorEditor: Bool, choice and two float panels",
                                          std::make_unique<AudioProcessorEditor>(someParameters(), queue), 260);
                               return stage;
                           });
}

// Passes itself to its base as the group type, so that sub-groups have the same type as their
// parent. The fields are public for the test to fill; the getters copy the vectors, but the copies
// point to the same groups and parameters.
class GalleryGroup final : public AudioProcessorParameterGroup<ObservableAudioProcessorParameterMock, GalleryGroup>
{
public:
    std::vector<std::shared_ptr<GalleryGroup>> groups;
    std::vector<std::shared_ptr<ObservableAudioProcessorParameterMock>> own;
    std::vector<std::shared_ptr<GalleryGroup>> subGroups() const override { return groups; }
    std::vector<std::shared_ptr<ObservableAudioProcessorParameterMock>> parameters() const override { return own; }
};

// Offers its parameters through the tree alone; the flat list is empty. The root always exists,
// and the test only has to fill it.
class GalleryProcessor final : public ui::AudioProcessor<ObservableAudioProcessorParameterMock, GalleryGroup>
{
public:
    std::shared_ptr<GalleryGroup> root = std::make_shared<GalleryGroup>();
    std::vector<std::shared_ptr<ObservableAudioProcessorParameterMock>> processorParameters() const override
    {
        return {};
    }
    std::shared_ptr<GalleryGroup> processorParameterTree() const override { return root; }
};

TEST(PanelsGallery, ParameterGroupEditor)
{
    test::saveGalleryEntry(
        "parameter-group-editor", 1060, 300,
        [](test::Scheme s)
        {
            auto processor = std::make_shared<GalleryProcessor>();
            auto a = std::make_shared<GalleryGroup>();
            a->own = someParameters();
            auto b = std::make_shared<GalleryGroup>();
            b->own = {parameter("Attack", 0.1f, "5", "ms"), parameter("Release", 0.4f, "120", "ms")};
            // The root gets two sub-groups, with four and two parameters, and none of its own.
            processor->root->groups = {a, b};
            auto stage = std::make_unique<Stage>(s);
            // Two columns of 500 need 1000 of the 1030 given here, and the stage of 1060 allows up
            // to 1036, so the width is not cut.
            stage->add("ParameterGroupEditor: two sub-groups, columns 500 wide",
                       sized(std::make_unique<ParameterGroupEditor<GalleryProcessor>>(processor, queue), 1030, 260),
                       260);
            return stage;
        });
}

TEST(PanelsGallery, PreviewProviders)
{
    test::saveGalleryEntry(
        "preview-providers", 460, 300,
        [](test::Scheme s)
        {
            auto stage = std::make_unique<Stage>(s);
            auto levels = std::make_shared<LevelsProviderMockWithRandomizedValues>(2, RepeatingScheduler{});
            // The meter draws on its frame clock; the picture asks for one frame once it is laid out.
            struct Meter : juce::Component
            {
                LevelMeter::View view;
                // Takes the queue from namespace scope, as a local struct cannot use the variables
                // of the function around it.
                explicit Meter(std::shared_ptr<LevelsProviderMockWithRandomizedValues> p) : view(p, queue)
                {
                    addAndMakeVisible(view);
                }
                void resized() override
                {
                    // The bounds have to be set before the frame is drawn, or the surface would
                    // have no size. The indicator is checked because view.indicator() may return
                    // null.
                    view.setBounds(getLocalBounds());
                    if (auto* indicator = view.indicator())
                        indicator->metalView().drawFrame();
                }
            };
            // Setting the size to 120 by 180 runs resized(), which lays out the meter and draws
            // its frame. The stage then keeps that size, as 120 is below its limit of 436.
            stage->add("LevelMeter, random levels (2 channels)", sized(std::make_unique<Meter>(levels), 120, 180));
            stage->add(
                "PeakDBText, peak mock at -3.2 dB",
                sized(std::make_unique<PeakDBText>(std::make_shared<ObservablePeakDBProviderMock>(-3.2f), 14.0f, queue),
                      120, 24));
            return stage;
        });
}

} // namespace
} // namespace kelvora::ui

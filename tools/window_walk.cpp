// Opens the plug-in window of a built .vst3 bundle in a host window on an X display (Xvfb in the demo), walks
// it as a user would by clicking it with the X server's test extension, and saves a screenshot of each page:
//   window_walk <bundle.vst3> --out-dir DIR [--worker-log FILE] [--timeout S] [--not-found-menu]
// The instance starts without a saved state, so the window first asks for a device. With --worker-log it also
// checks, in the test worker host's call log, that the plug-in picked from the insert sheet reached the worker
// host. With --not-found-menu it only opens the menu of the page that says no device was found (for a plug-in
// that finds none) and saves that. Exit status 0 when every step showed what it should.
#include "tests/support/HeadlessHost.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

struct Options
{
    juce::File bundle;
    juce::File outDir = juce::File::getCurrentWorkingDirectory();
    juce::File workerLog;
    double timeout = 20.0;
    bool notFoundMenu = false;
};

bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        const bool hasValue = i + 1 < argc;
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        if (arg == "--out-dir" && hasValue)
            options.outDir = cwd.getChildFile(argv[++i]);
        else if (arg == "--worker-log" && hasValue)
            options.workerLog = cwd.getChildFile(argv[++i]);
        else if (arg == "--timeout" && hasValue)
            options.timeout = juce::String(argv[++i]).getDoubleValue();
        else if (arg == "--not-found-menu")
            options.notFoundMenu = true;
        else if (arg.startsWith("--") || options.bundle != juce::File())
            return false;
        else
            options.bundle = cwd.getChildFile(arg);
    }
    return options.bundle != juce::File() && options.timeout > 0;
}

// The X display the host window is on: screenshots of an area of the screen, and clicks and keys as if a user
// made them (the server delivers them to whichever window is under the pointer, the plug-in's own included).
class Screen
{
public:
    Screen() : display(XOpenDisplay(nullptr))
    {
        if (display == nullptr)
            throw std::runtime_error("no X display (run under xvfb-run)");
        int event, error, major, minor;
        if (!XTestQueryExtension(display, &event, &error, &major, &minor))
            throw std::runtime_error("the X server has no XTEST extension");
    }
    ~Screen() { XCloseDisplay(display); }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    juce::Image capture(juce::Rectangle<int> area)
    {
        XSync(display, False);
        XImage* shot = XGetImage(display, DefaultRootWindow(display), area.getX(), area.getY(),
                                 static_cast<unsigned>(area.getWidth()), static_cast<unsigned>(area.getHeight()),
                                 AllPlanes, ZPixmap);
        if (shot == nullptr)
            throw std::runtime_error("cannot read the screen");
        juce::Image image(juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        const auto channel = [](unsigned long pixel, unsigned long mask)
        {
            int shift = 0;
            while (mask != 0 && (mask & 1) == 0)
                mask >>= 1, ++shift;
            const unsigned long max = mask == 0 ? 1 : mask;
            return static_cast<juce::uint8>(((pixel >> shift) & mask) * 255 / max);
        };
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto p = XGetPixel(shot, x, y);
                image.setPixelAt(x, y,
                                 juce::Colour(channel(p, shot->red_mask), channel(p, shot->green_mask),
                                              channel(p, shot->blue_mask)));
            }
        XDestroyImage(shot);
        return image;
    }

    void click(juce::Point<int> at)
    {
        XTestFakeMotionEvent(display, -1, at.x, at.y, CurrentTime);
        XFlush(display);
        settle();
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XFlush(display);
        settle();
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
        settle();
    }

    void drag(juce::Point<int> from, juce::Point<int> to)
    {
        XTestFakeMotionEvent(display, -1, from.x, from.y, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XFlush(display);
        settle();
        for (int step = 1; step <= 10; ++step)
        {
            const auto p = from + (to - from) * step / 10;
            XTestFakeMotionEvent(display, -1, p.x, p.y, CurrentTime);
            XFlush(display);
            settle();
        }
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
        settle();
    }

    // Lower-case letters, digits and blanks.
    void type(const std::string& text)
    {
        for (char c : text)
            key(c == ' ' ? XK_space : XStringToKeysym(std::string(1, c).c_str()));
    }

    void key(KeySym symbol, KeySym modifier = NoSymbol)
    {
        const auto code = XKeysymToKeycode(display, symbol);
        const auto held = modifier == NoSymbol ? 0 : XKeysymToKeycode(display, modifier);
        if (held != 0)
            XTestFakeKeyEvent(display, held, True, CurrentTime);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        if (held != 0)
            XTestFakeKeyEvent(display, held, False, CurrentTime);
        XFlush(display);
        settle();
    }

    void rightClick(juce::Point<int> at)
    {
        XTestFakeMotionEvent(display, -1, at.x, at.y, CurrentTime);
        XFlush(display);
        settle();
        XTestFakeButtonEvent(display, 3, True, CurrentTime);
        XFlush(display);
        settle();
        XTestFakeButtonEvent(display, 3, False, CurrentTime);
        XFlush(display);
        settle();
    }

    // Lets the plug-in's event loop take what the server sent.
    static void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil(40); }

private:
    Display* display;
};

std::uint64_t fingerprint(const juce::Image& image)
{
    std::uint64_t hash = 1469598103934665603ull;
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
        {
            hash ^= data.getPixelColour(x, y).getARGB();
            hash *= 1099511628211ull;
        }
    return hash;
}

class Walk
{
public:
    Walk(const Options& o, juce::Rectangle<int> a) : options(o), area(a) {}

    // Waits until the window shows something other than `before` and then holds still; the picture then.
    juce::Image changedFrom(std::uint64_t before, const std::string& what)
    {
        const auto end = Clock::now() + std::chrono::duration<double>(options.timeout);
        std::uint64_t last = before;
        int still = 0;
        juce::Image now;
        while (Clock::now() < end)
        {
            Screen::settle();
            now = screen.capture(area);
            const auto print = fingerprint(now);
            still = print == last ? still + 1 : 0;
            last = print;
            if (print != before && still >= 4)
                return now;
        }
        fail("the window did not change after " + what);
        return now;
    }

    // The window once it changed from `before` and held still, if it does within `seconds`.
    std::optional<juce::Image> changedWithin(std::uint64_t before, double seconds)
    {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        std::uint64_t last = before;
        int still = 0;
        while (Clock::now() < end || (last != before && still < 4))
        {
            Screen::settle();
            auto now = screen.capture(area);
            const auto print = fingerprint(now);
            still = print == last ? still + 1 : 0;
            last = print;
            if (print != before && still >= 4)
                return now;
            if (Clock::now() > end + std::chrono::duration<double>(options.timeout))
                break;
        }
        return std::nullopt;
    }

    // Waits until the window holds still.
    juce::Image steady()
    {
        std::uint64_t last = 0;
        int still = 0;
        juce::Image now;
        const auto end = Clock::now() + std::chrono::duration<double>(options.timeout);
        while (Clock::now() < end && still < 4)
        {
            Screen::settle();
            now = screen.capture(area);
            const auto print = fingerprint(now);
            still = print == last ? still + 1 : 0;
            last = print;
        }
        return now;
    }

    std::uint64_t current() { return fingerprint(screen.capture(area)); }

    void save(const juce::Image& image, const std::string& name, const std::string& description)
    {
        const auto file = options.outDir.getChildFile(juce::String(name) + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat png;
        if (!out.openedOk() || !png.writeImageToStream(image, out))
        {
            fail("cannot write " + file.getFullPathName().toStdString());
            return;
        }
        out.flush();
        std::cout << "  " << description << ": " << file.getFullPathName() << std::endl;
    }

    // Clicks a point of the window and waits for what follows.
    juce::Image clickAndWait(juce::Point<int> at, const std::string& what)
    {
        const auto before = current();
        screen.click(area.getPosition() + at);
        return changedFrom(before, what);
    }

    // The number of the worker host's calls of a method so far.
    int workerCalls(const std::string& method)
    {
        if (options.workerLog == juce::File())
            return -1;
        std::ifstream in(options.workerLog.getFullPathName().toStdString());
        std::string line;
        int count = 0;
        while (std::getline(in, line))
            count += line.rfind("/kelvora.tamo.qo.Qo/" + method + " ", 0) == 0 ? 1 : 0;
        return count;
    }

    bool waitForWorkerCall(const std::string& method, int after)
    {
        const auto end = Clock::now() + std::chrono::duration<double>(options.timeout);
        while (Clock::now() < end)
        {
            if (workerCalls(method) > after)
                return true;
            Screen::settle();
        }
        return false;
    }

    void fail(const std::string& why)
    {
        std::cout << "  FAILED: " << why << std::endl;
        ++failures;
    }

    const Options& options;
    const juce::Rectangle<int> area;
    Screen screen;
    int failures = 0;
};

// Where the window's cyan texts are ("Cancel", "Done", menu entries): boxes of cyan pixels, grouped by line,
// top to bottom, within `region`.
std::vector<juce::Rectangle<int>> cyanTexts(const juce::Image& image, juce::Rectangle<int> region)
{
    const auto isCyan = [](juce::Colour c) {
        return std::abs(c.getRed() - 0x3C) < 40 && std::abs(c.getGreen() - 0xCD) < 40 &&
               std::abs(c.getBlue() - 0xD3) < 40;
    };
    region = region.getIntersection(image.getBounds());
    std::vector<juce::Rectangle<int>> lines;
    juce::Rectangle<int> current;
    int lastY = -100;
    for (int y = region.getY(); y < region.getBottom(); ++y)
    {
        int minX = -1, maxX = -1;
        for (int x = region.getX(); x < region.getRight(); ++x)
            if (isCyan(image.getPixelAt(x, y)))
            {
                if (minX < 0)
                    minX = x;
                maxX = x;
            }
        if (minX < 0)
            continue;
        const juce::Rectangle<int> row(minX, y, maxX - minX + 1, 1);
        if (y - lastY > 3 && !current.isEmpty())
        {
            lines.push_back(current);
            current = {};
        }
        current = current.isEmpty() ? row : current.getUnion(row);
        lastY = y;
    }
    if (!current.isEmpty())
        lines.push_back(current);
    return lines;
}

// The window at its first size of 620 x 360 points: where the rack page's parts are.
namespace at
{
const juce::Point<int> firstDeviceRow{200, 126};
const juce::Point<int> rackMenu{602, 37};
const juce::Point<int> notFoundMenu{602, 18};
const juce::Point<int> firstSheetRow{200, 164};
constexpr int headerHeight = 74;
constexpr int rowHeight = 60;
// The add button under n rows (n = 0: under the empty-state line).
juce::Point<int> addButton(int rows)
{
    return {306, rows == 0 ? headerHeight + 75 + 26 : headerHeight + rows * rowHeight + 26};
}
const juce::Point<int> rackNameField{262, 194};
const juce::Point<int> aboutClose{518, 61};
const juce::Point<int> firstPreferenceField{571, 179};
juce::Point<int> handle(int row)
{
    return {579, headerHeight + row * rowHeight + rowHeight / 2};
}
juce::Point<int> toggle(int row)
{
    return {481, headerHeight + row * rowHeight + rowHeight / 2};
}
} // namespace at

// Requests that the server refuses (such as a window property that names a window manager's atom, which a
// display without a window manager never made) must not end the process: like JUCE, the walk ignores them.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// The plug-in's window on the display, at the top-left corner (no window manager: it stays where it is put,
// without decorations).
std::unique_ptr<juce::AudioProcessorEditor> openWindow(kelvora::test::HeadlessHost& host)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor(host.plugin().createEditorIfNeeded());
    if (editor == nullptr)
        return nullptr;
    editor->setTopLeftPosition(0, 0);
    editor->addToDesktop(0);
    editor->setVisible(true);
    return editor;
}

// Opens the plug-in's window on the display, says what it is doing, and hands the walk and the window's place on
// the screen to `walkIt`. The window and the plug-in are closed afterwards. 0 when every step went as expected.
int walkWindow(const Options& options, const std::string& opened, const std::string& doing,
               const std::function<void(Walk&, juce::Rectangle<int>)>& walkIt)
{
    XSetErrorHandler(ignoreXError);
    kelvora::test::HeadlessHost host(options.bundle);
    host.prepare(48000.0, 512);
    auto editor = openWindow(host);
    if (editor == nullptr)
    {
        std::cout << "FAILED: the plug-in opened no window" << std::endl;
        return 1;
    }
    const auto area = editor->getScreenBounds();
    std::cout << "Opened " << opened << " (" << area.getWidth() << " x " << area.getHeight() << ") and " << doing << ":"
              << std::endl;
    if (!options.outDir.createDirectory())
        throw std::runtime_error("cannot create " + options.outDir.getFullPathName().toStdString());
    Walk walk(options, area);
    walkIt(walk, area);
    const int failures = walk.failures;
    editor.reset();
    host.release();
    std::cout << (failures == 0 ? "OK" : "FAILED") << std::endl;
    return failures == 0 ? 0 : 1;
}

// A plug-in that finds no device shows the page that says so; its menu, opened.
int runNotFoundMenu(const Options& options)
{
    return walkWindow(options, "the window of a plug-in that finds no device", "clicked its menu",
                      [](Walk& walk, juce::Rectangle<int>)
                      {
                          walk.steady();
                          walk.clickAndWait(at::notFoundMenu, "opening the menu of the not-found page");
                          const auto shot = walk.steady();
                          walk.save(shot, "window-0-not-found-menu",
                                    "The menu of the page that says no device was found");
                          walk.screen.key(XK_Escape);
                          walk.steady();
                      });
}

void walkRackAndPages(const Options& options, Walk& walk, juce::Rectangle<int> area)
{
    auto shot = walk.steady();
    // Until the plug-in has reached the device the window says that there is none; then it offers the device.
    // The device may be there already when the window opens.
    const int racksBefore = walk.workerCalls("CreateRack");
    if (auto next = walk.changedWithin(fingerprint(shot), 3.0))
    {
        walk.save(shot, "window-1-device-not-found", "Before the device is reached");
        shot = *next;
    }
    walk.save(shot, "window-2-select-device", "Device selection");

    shot = walk.clickAndWait(at::firstDeviceRow, "choosing the device");
    if (options.workerLog != juce::File() && !walk.waitForWorkerCall("CreateRack", racksBefore))
        walk.fail("choosing the device made no rack on the worker host");
    shot = walk.steady();
    walk.save(shot, "window-3-rack-page", "The rack page after choosing the device");

    // The insert sheet: the add button is under the rows (none yet on a new rack).
    const int inserts = walk.workerCalls("InsertPlugin");
    walk.clickAndWait(at::addButton(0), "pressing the add button");
    shot = walk.steady();
    walk.save(shot, "window-4-insert-sheet", "The insert sheet");
    walk.clickAndWait(at::firstSheetRow, "picking a plug-in");
    if (options.workerLog != juce::File() && !walk.waitForWorkerCall("InsertPlugin", inserts))
        walk.fail("the picked plug-in did not reach the worker host");
    // The new row shows after the next hosting-state ping.
    Screen::settle();
    shot = walk.steady();
    walk.save(shot, "window-5-rack-with-plugin", "The rack page with the inserted plug-in");

    const int bypasses = walk.workerCalls("SetWorkerPluginBypass");
    walk.clickAndWait(at::toggle(0), "bypassing the plug-in");
    if (options.workerLog != juce::File() && !walk.waitForWorkerCall("SetWorkerPluginBypass", bypasses))
        walk.fail("the bypass did not reach the worker host");
    shot = walk.steady();
    walk.save(shot, "window-6-bypassed", "The plug-in bypassed");

    // The page menu: its entries are the cyan texts that were not there before it opened.
    const auto openMenu = [&](int entry, const char* shotName = nullptr) -> bool
    {
        const auto before = walk.steady();
        const auto after = walk.clickAndWait(at::rackMenu, "opening the page menu");
        const auto settled = walk.steady();
        if (shotName != nullptr)
            walk.save(settled, shotName, "The page menu");
        std::vector<juce::Rectangle<int>> added;
        for (const auto& box : cyanTexts(settled, settled.getBounds()))
            if (cyanTexts(before, box.expanded(2)).empty())
                added.push_back(box);
        if (static_cast<int>(added.size()) <= entry)
        {
            walk.fail("the page menu shows " + std::to_string(added.size()) + " entries");
            return false;
        }
        walk.clickAndWait(added[static_cast<std::size_t>(entry)].getCentre(), "choosing a menu entry");
        return true;
    };
    const auto pressCyan = [&](juce::Rectangle<int> region, const std::string& what)
    {
        const auto now = walk.steady();
        const auto texts = cyanTexts(now, region);
        if (texts.empty())
        {
            walk.fail("no " + what + " button found");
            return;
        }
        walk.clickAndWait(texts.front().getCentre(), "pressing " + what);
    };

    if (openMenu(0, "window-6b-rack-menu"))
    {
        shot = walk.steady();
        walk.save(shot, "window-7-rack-settings", "Rack settings");
        // Rename the rack: a click on the name makes it a field; the new name and Return commit it.
        const int renames = walk.workerCalls("SetRackAppearance");
        walk.screen.click(area.getPosition() + at::rackNameField);
        walk.steady();
        walk.screen.click(area.getPosition() + at::rackNameField); // into the field
        walk.steady();
        walk.screen.key(XK_a, XK_Control_L);
        walk.screen.type("walked rack");
        walk.save(walk.steady(), "window-7b-rack-name-editing", "The rack name being edited");
        walk.screen.key(XK_Return);
        if (options.workerLog != juce::File() && !walk.waitForWorkerCall("SetRackAppearance", renames))
            walk.fail("the new rack name did not reach the worker host");
        shot = walk.steady();
        walk.save(shot, "window-8-rack-renamed", "The rack renamed");
        pressCyan({area.getWidth() / 2, 0, area.getWidth() / 2, area.getHeight() / 2}, "Done");
    }
    if (openMenu(1))
    {
        shot = walk.steady();
        walk.save(shot, "window-9-user-preferences", "User preferences");
        // The buffer size multiplier: a new number and Return, then Done, which tells to restart the DAW.
        walk.screen.click(area.getPosition() + at::firstPreferenceField);
        walk.screen.key(XK_a, XK_Control_L);
        walk.screen.type("8");
        walk.screen.key(XK_Return);
        shot = walk.steady();
        walk.save(shot, "window-10-preference-changed", "The buffer size multiplier changed to 8");
        pressCyan({area.getWidth() / 2, 0, area.getWidth() / 2, 60}, "Done");
        shot = walk.steady();
        walk.save(shot, "window-11-restart-required", "The notice to restart the DAW");
        pressCyan({0, area.getHeight() / 4, area.getWidth(), area.getHeight() / 2}, "Ok");
    }

    if (openMenu(2))
    {
        shot = walk.steady();
        walk.save(shot, "window-12-about", "The about page");
        walk.clickAndWait(at::aboutClose, "closing the about page");
    }

    // Delete the plug-in from its row's menu.
    const int deletes = walk.workerCalls("DeletePlugin");
    const auto handle = area.getPosition() + at::handle(0);
    walk.screen.rightClick(handle);
    walk.steady();
    const auto withMenu = walk.current();
    walk.screen.click(handle + juce::Point<int>(30, 12));
    if (options.workerLog != juce::File() && !walk.waitForWorkerCall("DeletePlugin", deletes))
        walk.fail("deleting the plug-in did not reach the worker host");
    // The row goes with the next hosting-state ping, with the menu's closing or soon after it.
    shot = walk.changedFrom(withMenu, "choosing Delete");
    if (auto later = walk.changedWithin(fingerprint(shot), 2.0))
        shot = *later;
    walk.save(shot, "window-13-rack-page-again", "Back on the rack page, the plug-in deleted");
}

int runWalk(const Options& options)
{
    return walkWindow(options, "the plug-in window", "walked it as a user would, clicking it",
                      [&options](Walk& walk, juce::Rectangle<int> area) { walkRackAndPages(options, walk, area); });
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options))
    {
        std::cerr
            << "usage: window_walk <bundle.vst3> --out-dir DIR [--worker-log FILE] [--timeout S] [--not-found-menu]\n";
        return 2;
    }
    int status = 1;
    {
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        try
        {
            status = options.notFoundMenu ? runNotFoundMenu(options) : runWalk(options);
        }
        catch (const std::exception& e)
        {
            std::cout << "FAILED: " << e.what() << std::endl;
        }
    }
    return status;
}

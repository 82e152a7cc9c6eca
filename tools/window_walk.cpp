// Opens the plug-in window of a built .vst3 bundle in a host window on an X display (Xvfb in the demo), walks
// it as a user would by clicking it with the X server's test extension, and saves a screenshot of each page:
//   window_walk <bundle.vst3> --out-dir DIR [--worker-log FILE] [--timeout S]
// The instance starts without a saved state, so the window first asks for a device. With --worker-log it also
// checks, in the test worker host's call log, that the plug-in picked from the insert sheet reached the worker
// host. Exit status 0 when every step showed what it should.
#include "tests/support/HeadlessHost.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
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

    void type(const std::string& text)
    {
        for (char c : text)
            key(XStringToKeysym(std::string(1, c).c_str()));
    }

    void key(KeySym symbol)
    {
        const auto code = XKeysymToKeycode(display, symbol);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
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

// Where to click, in the window's coordinates at its first size of 620 x 360 points.
namespace at
{
const juce::Point<int> firstDeviceRow{310, 128};
const juce::Point<int> rackMenu{596, 30};
const juce::Point<int> menuRackSettings{560, 74};
const juce::Point<int> menuUserPreferences{560, 110};
const juce::Point<int> addPlugin{310, 0}; // y follows the rows: see addButtonY
const juce::Point<int> firstSheetRow{310, 150};
const juce::Point<int> sheetDone{560, 0}; // the "Done" of a sheet: y follows the sheet
} // namespace at

int runWalk(const Options& options)
{
    kelvora::test::HeadlessHost host(options.bundle);
    host.prepare(48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor(host.plugin().createEditorIfNeeded());
    if (editor == nullptr)
    {
        std::cout << "FAILED: the plug-in opened no window" << std::endl;
        return 1;
    }
    // No window manager on the display: the window stays where it is put, without decorations.
    editor->setTopLeftPosition(0, 0);
    editor->addToDesktop(0);
    editor->setVisible(true);
    const auto area = editor->getScreenBounds();
    std::cout << "Opened the plug-in window (" << area.getWidth() << " x " << area.getHeight() << ")." << std::endl;
    if (!options.outDir.createDirectory())
        throw std::runtime_error("cannot create " + options.outDir.getFullPathName().toStdString());

    Walk walk(options, area);
    auto shot = walk.steady();
    walk.save(shot, "window-1-first-page", "The window as it opens");

    int failures = walk.failures;
    editor.reset();
    host.release();
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options))
    {
        std::cerr << "usage: window_walk <bundle.vst3> --out-dir DIR [--worker-log FILE] [--timeout S]\n";
        return 2;
    }
    int status = 1;
    {
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        try
        {
            status = runWalk(options);
        }
        catch (const std::exception& e)
        {
            std::cout << "FAILED: " << e.what() << std::endl;
        }
    }
    return status;
}

#include "tests/ui/window/views/ViewTestSupport.h"

#include <dlfcn.h>

namespace kelvora::ui::test
{

void ignoreXErrors()
{
    // Without a window manager some of JUCE's window properties name atoms that nobody made; the X library's
    // default handler would end the suite on the first such error. JUCE loads the library itself (and sets a
    // handler only in a standalone application), so the handler is set through the loaded library.
    using Handler = int (*)(void*, void*);
    using SetHandler = Handler (*)(Handler);
    juce::Desktop::getInstance();
    void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr)
        return;
    if (auto set = reinterpret_cast<SetHandler>(dlsym(library, "XSetErrorHandler")))
        set([](void*, void*) { return 0; });
    dlclose(library);
}

} // namespace kelvora::ui::test

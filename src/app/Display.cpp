#include "app/Display.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace vorn
{
namespace
{
// Layout of the X error event up to the members read here.
struct XErrorEventHead
{
    int type;
    void* display;
    unsigned long resourceId;
    unsigned long serial;
    unsigned char errorCode;
    unsigned char requestCode;
    unsigned char minorCode;
};

int logXError(void*, XErrorEventHead* event)
{
    std::fprintf(stderr, "X error %d (request %d.%d), ignored\n",
                 static_cast<int>(event->errorCode), static_cast<int>(event->requestCode),
                 static_cast<int>(event->minorCode));
    std::fflush(stderr);
    return 0;
}

// Xlib's own handler for a broken connection ends the process before the
// connection's exit handler is asked; this one only says so and returns, so
// a connection given an exit handler of its own (the framework's, see
// live/DisplayLoss.h) can outlive its server. Any other connection's default
// exit handler still ends the process.
int logBrokenConnection(void*)
{
    std::fprintf(stderr, "X connection broken (the display server ended)\n");
    std::fflush(stderr);
    return 0;
}
} // namespace

void prepareDisplayEnvironment()
{
    if (std::getenv("DISPLAY") == nullptr)
        return;
    setenv("EGL_PLATFORM", "x11", 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
}

void prepareX11()
{
    // Without a display no X connection can open (a plug-in could only name
    // one itself), so libX11 and its five libraries are not worth loading.
    if (std::getenv("DISPLAY") == nullptr)
        return;
    // Kept open for the life of the process.
    void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);
    if (library == nullptr)
        return;

    using InitThreads = int (*)();
    using ErrorHandler = int (*)(void*, XErrorEventHead*);
    using SetErrorHandler = ErrorHandler (*)(ErrorHandler);
    using IoErrorHandler = int (*)(void*);
    using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);

    if (auto initThreads = reinterpret_cast<InitThreads>(dlsym(library, "XInitThreads")))
        initThreads();
    if (auto setErrorHandler = reinterpret_cast<SetErrorHandler>(dlsym(library, "XSetErrorHandler")))
        setErrorHandler(logXError);
    if (auto setIoErrorHandler = reinterpret_cast<SetIoErrorHandler>(dlsym(library, "XSetIOErrorHandler")))
        setIoErrorHandler(logBrokenConnection);
}
} // namespace vorn

namespace vorn
{
bool displayAnswers()
{
    if (std::getenv("DISPLAY") == nullptr)
        return false;
    void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);
    if (library == nullptr)
        return false;
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    const auto open = reinterpret_cast<OpenDisplay>(dlsym(library, "XOpenDisplay"));
    const auto close = reinterpret_cast<CloseDisplay>(dlsym(library, "XCloseDisplay"));
    void* connection = open != nullptr && close != nullptr ? open(nullptr) : nullptr;
    if (connection != nullptr)
        close(connection);
    // The library stays loaded, as prepareX11 keeps it.
    return connection != nullptr;
}
} // namespace vorn

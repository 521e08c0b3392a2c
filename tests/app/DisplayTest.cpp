/*
 * Checks that preparing the display environment leaves the toolkit variables alone while DISPLAY
 * is unset and overwrites them once it is set. Both steps change the real process environment, and
 * the second builds on the first.
 */
#include "app/Display.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? "<unset>" : value;
}
} // namespace

TEST(Display, ToolkitVariablesFollowDisplay)
{
    const char* names[] = {"EGL_PLATFORM", "GDK_BACKEND", "QT_QPA_PLATFORM"};
    for (auto* name : names)
        setenv(name, "wayland", 1);

    unsetenv("DISPLAY");
    vorn::prepareDisplayEnvironment();
    for (auto* name : names)
        EXPECT_EQ(env(name), "wayland") << name;

    // Present, even if empty, counts.
    setenv("DISPLAY", "", 1);
    vorn::prepareDisplayEnvironment();
    EXPECT_EQ(env("EGL_PLATFORM"), "x11");
    EXPECT_EQ(env("GDK_BACKEND"), "x11");
    EXPECT_EQ(env("QT_QPA_PLATFORM"), "xcb");
}

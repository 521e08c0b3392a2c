#pragma once
// X11 preparation for plug-in editors, done before the GUI framework starts.
namespace vorn
{
// With "DISPLAY" set, makes toolkits inside plug-ins pick X11.
void prepareDisplayEnvironment();

// With "DISPLAY" set, loads libX11 when present, switches on its thread
// support and installs an error handler that logs X errors instead of ending
// the process.
void prepareX11();
} // namespace vorn

#pragma once
// X11 preparation for plug-in editors, done before the GUI framework starts.
namespace vorn
{
// With "DISPLAY" set, makes toolkits inside plug-ins pick X11.
void prepareDisplayEnvironment();

// With "DISPLAY" set, loads libX11 when present, switches on its thread
// support and installs error handlers that log X errors instead of ending
// the process (a broken connection still ends it unless the connection has
// an exit handler of its own).
void prepareX11();

// True when "DISPLAY" names an X server that accepts a connection now: the
// framework's own display list cannot tell (it is read once, and without
// "DISPLAY" it still lists a screen), and a window without a server ends the
// process.
bool displayAnswers();
} // namespace vorn

#pragma once
// The X server going away (the desktop session ended, Xvfb killed) must not
// end the process. Xlib's default answer to a broken connection is exit(1);
// the framework's display connection gets an exit handler that marks the
// display lost instead, stops the message loop from watching its dead socket
// and closes every plug-in window as its close button would, so each owner
// reports "editorClosed" as usual. Afterwards no window opens again in this
// process: the connection is gone for good, even if a server comes back on
// the same display.
//
// Message thread only.
namespace vorn
{
// Guards the framework's display connection, once it is open (a no-op
// otherwise, and with a libX11 older than 1.7, which cannot be told).
void guardDisplayConnection();

// True once the framework's display connection broke.
bool displayLost();
} // namespace vorn

#pragma once
// The framework reads the X connection when its descriptor turns readable.
// Another call that reads the connection meanwhile (a plug-in's view being
// attached makes such calls) can take a window event into the client
// library's queue, where it waits, unseen, until more traffic comes: a
// window manager's close request sent just after a window appeared was
// ignored that way. After each message-loop slice the owner of a window calls
// this: with events waiting in the queue, it sends a harmless message to one
// of this process's windows, so the descriptor turns readable and the
// framework reads them all.
namespace vorn
{
void deliverQueuedWindowEvents();
} // namespace vorn

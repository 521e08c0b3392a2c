#pragma once
// Keeps the sound system's plug-in modules in memory once a device is open.

namespace vorn
{
// ALSA loads a plug-in module (libasound_module_*.so) for a device routed
// through another sound server, and the framework unloads them all when its
// device list goes away at shutdown. The JACK module's client library keeps
// allocations only through its own globals, so unloading it loses them (a
// leak checker reports them at exit). Call after a device opened: every such
// module loaded now stays for the life of the process.
void keepAudioDriverModulesLoaded();
} // namespace vorn

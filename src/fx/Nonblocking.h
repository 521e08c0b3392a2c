#pragma once

// Marks functions that run on the audio thread: no allocation, no lock, no
// system call. Clang checks the marked functions at compile time
// (-Wfunction-effects) and, with -fsanitize=realtime, at run time.
#if defined(__clang__) && __clang_major__ >= 20
#define VORN_NONBLOCKING [[clang::nonblocking]]
#else
#define VORN_NONBLOCKING
#endif

#pragma once
// The real-time marker. A function marked VORN_NONBLOCKING runs on an audio
// thread (or may be called from one): it allocates nothing, takes no lock
// that can wait, makes no system call and throws nothing. Clang checks the
// marked functions at compile time (-Wfunction-effects, an error in the
// real-time sanitizer builds) and, under -fsanitize=realtime, at run time.
// Other compilers see nothing.
//
// VORN_UNCHECKED_BEGIN / VORN_UNCHECKED_END turn the compile-time check off
// between them. They belong inside the body of a vetted wrapper only (this
// folder, hosting/AudioThreadCalls.h, and the MIDI append that writes the
// framework's buffer directly), each with a comment saying why its calls are
// safe or allowed; never around a whole file or a caller's code. The one
// other use is the sanitizer tests' deliberate violation.
#if defined(__clang__) && __clang_major__ >= 20
#define VORN_NONBLOCKING [[clang::nonblocking]]
#define VORN_UNCHECKED_BEGIN                                                                                          \
    _Pragma("clang diagnostic push") _Pragma("clang diagnostic ignored \"-Wfunction-effects\"")
#define VORN_UNCHECKED_END _Pragma("clang diagnostic pop")
#else
#define VORN_NONBLOCKING
#define VORN_UNCHECKED_BEGIN
#define VORN_UNCHECKED_END
#endif

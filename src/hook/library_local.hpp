#pragma once

/// For the plug-in's variables on the path of every game call. An ELF symbol of default
/// visibility may be preempted by another module, so position-independent code reaches it
/// through its GOT entry: an address load (which the linker at best turns into a lea), then the
/// load of the value. A symbol kept inside the library is read with one RIP-relative load. A DLL's
/// own symbols are never preempted, so there is no such attribute on Windows (MinGW's GCC still
/// reads external variables through a pointer of its own, `.refptr`, unless built with
/// -mcmodel=small).
#if defined(_WIN32)
#define ZENT_LIBRARY_LOCAL
#else
#define ZENT_LIBRARY_LOCAL __attribute__((visibility("hidden")))
#endif

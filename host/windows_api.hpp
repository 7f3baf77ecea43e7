#pragma once
// <windows.h> as the host's Windows files include it: without the rarely used parts of the
// API and without the min/max macros that would break the standard library's.

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#endif

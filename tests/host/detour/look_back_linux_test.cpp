// The detour's look at real functions, with the unwind tables of the C library and its
// neighbours as the dynamic loader has them (Linux's libraries; look_back_test.cpp has the
// cases of both systems).

#if defined(__linux__)

#include "zent/detour.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

using zent::Detour;
using zent::Status;

int neverCalled(int x)
{
    return x;
}

// Real functions, with the unwind tables of their libraries. glibc's mempcpy ends in a jump
// into memmove, past memmove's first instruction: a real branch into the patch, from another
// function. Before sincosf and do_curr_symbol, bytes inside other instructions read as a jump
// into them (EB xx in a displacement). (The C library's memmove from the library itself: a
// sanitizer puts a function of its own before it.)
TEST(DetourLookAround, RealLibraryFunctions)
{
    struct Real {
        const char* library;
        const char* name;
        Status expected;
    };
    for (const Real& real : {
             Real{"libc.so.6", "memmove", Status::JumpIntoPatch},
             Real{"libc.so.6", "strlen", Status::Ok},
             Real{"libm.so.6", "sincosf", Status::Ok},
             Real{"libstdc++.so.6", "_ZNKSt7__cxx1110moneypunctIwLb0EE14do_curr_symbolEv",
                  Status::Ok},
         }) {
        void* library = dlopen(real.library, RTLD_NOW);
        ASSERT_NE(library, nullptr) << real.library;
        void* target = dlsym(library, real.name);
        ASSERT_NE(target, nullptr) << real.name;
        Detour detour(target, reinterpret_cast<void*>(&neverCalled));
        EXPECT_EQ(detour.create(), real.expected) << real.name;
        dlclose(library);
    }
}

} // namespace

#endif // __linux__

#pragma once
// The actions of the process's real-time signals, to see which one the detour took for holding
// threads and whether it gave it back.

#include <csignal>
#include <dlfcn.h>

namespace detour_test {

struct SignalActions {
    /// Every real-time signal's action as it is now.
    static SignalActions now()
    {
        SignalActions actions;
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
            sigaction(signal, nullptr, &actions.of[signal]);
        return actions;
    }
    /// The one signal whose handler or flags differ from `before`; 0 when none or several do.
    [[nodiscard]] int changedFrom(const SignalActions& before) const
    {
        int changed = 0;
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
            const bool same = of[signal].sa_sigaction == before.of[signal].sa_sigaction &&
                              of[signal].sa_flags == before.of[signal].sa_flags;
            if (!same)
                changed = changed == 0 ? signal : -1;
        }
        return changed > 0 ? changed : 0;
    }

    /// The real-time signal whose handler is code of the module that holds `moduleCode`; 0
    /// when none or several are.
    [[nodiscard]] int handledIn(const void* moduleCode) const
    {
        Dl_info module = {};
        if (dladdr(moduleCode, &module) == 0)
            return 0;
        int found = 0;
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
            if (of[signal].sa_handler == SIG_DFL || of[signal].sa_handler == SIG_IGN)
                continue;
            Dl_info handler = {};
            const auto* code = reinterpret_cast<const void*>(of[signal].sa_sigaction);
            if (dladdr(code, &handler) != 0 && handler.dli_fbase == module.dli_fbase)
                found = found == 0 ? signal : -1;
        }
        return found > 0 ? found : 0;
    }

    struct sigaction of[_NSIG] = {};
};

} // namespace detour_test

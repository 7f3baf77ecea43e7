// Tries the detour's create on every exported function of real libraries and tells what it
// refused and whether each refusal was sound: a manual measurement (scripts/detour-sweep), not
// a test. For each library: every T, W and i symbol of its dynamic symbol table (nm -D), each
// distinct address once; the refusals for a branch into the patch are checked against an
// independent disassembly of the whole library (objdump -d): a refusal is real when some
// direct branch there lands inside the bytes the patch replaces, and an acceptance is missed
// when one does from code that the library's unwind tables cover (readelf's reading of
// them); objdump also reads data in code sections as instructions, so a "branch" from bytes
// that no table covers is counted apart. Then, with `--neighbours`, each accepted function A is
// hooked (in a child process, with a detour that passes every call on) and each accepted function B
// that starts at most 128 bytes after A is tried again.
//
//   detour_sweep [--neighbours] LIBRARY...

#include "zent/detour.hpp"

#include "host/detour/detour_log.hpp"
#include "host/logging/log_book.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" {
// Where the pass-through detour goes on to: the hooked function's trampoline.
void* sweepTrampoline = nullptr;
void sweepPassThrough();
}
// Every register as the caller left it: the call goes on unchanged.
asm(".text\n"
    ".globl sweepPassThrough\n"
    ".type sweepPassThrough, @function\n"
    "sweepPassThrough:\n"
    "    jmp *sweepTrampoline(%rip)\n");

namespace {

struct Function {
    std::string name;
    std::uintptr_t address = 0; ///< in this process
    std::uintptr_t offset = 0;  ///< in the library's own addresses, as objdump shows them
    zent::Status status = zent::Status::Ok;
};

// What the whole library's disassembly says of its code.
struct Disassembly {
    std::vector<std::uintptr_t> starts; ///< every instruction's address, sorted
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> branches;  ///< {destination, source}
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> functions; ///< unwind tables' ranges

    [[nodiscard]] bool covered(std::uintptr_t at) const
    {
        auto it = std::upper_bound(functions.begin(), functions.end(),
                                   std::make_pair(at, ~std::uintptr_t{0}));
        return it != functions.begin() && at < std::prev(it)->second;
    }

    /// The end of the instructions a patch at `at` replaces; 0 when `at` starts none.
    [[nodiscard]] std::uintptr_t patchEnd(std::uintptr_t at) const
    {
        auto it = std::lower_bound(starts.begin(), starts.end(), at);
        if (it == starts.end() || *it != at)
            return 0;
        while (it != starts.end() && *it < at + 5)
            ++it;
        return it == starts.end() ? 0 : *it;
    }

    /// A direct branch lands inside the patch at `at` (not on the first byte; from inside it
    /// only when not at an instruction's start), from covered code or from anywhere.
    [[nodiscard]] bool branchesInto(std::uintptr_t at, bool fromCoveredCodeOnly) const
    {
        const std::uintptr_t end = patchEnd(at);
        if (end == 0)
            return false;
        for (auto it = std::upper_bound(branches.begin(), branches.end(),
                                        std::make_pair(at, ~std::uintptr_t{0}));
             it != branches.end() && it->first < end; ++it) {
            const bool fromInside = it->second >= at && it->second < end;
            if (fromCoveredCodeOnly && !covered(it->second))
                continue;
            if (!fromInside || !std::binary_search(starts.begin(), starts.end(), it->first))
                return true;
        }
        return false;
    }
};

std::vector<std::string> outputLines(const std::string& command)
{
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return lines;
    std::string line;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        line += buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            lines.push_back(std::move(line));
            line.clear();
        }
    }
    pclose(pipe);
    return lines;
}

std::string quoted(const std::string& path)
{
    std::string out = "'";
    for (char c : path)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool isBranch(const std::string& mnemonic)
{
    return mnemonic[0] == 'j' || mnemonic == "call" || mnemonic.starts_with("loop") ||
           mnemonic == "xbegin";
}

Disassembly disassemble(const std::string& path)
{
    Disassembly code;
    static const std::set<std::string> prefixes = {"bnd",  "notrack", "rex.W", "data16", "cs",
                                                   "ds",   "es",      "ss",    "lock",   "rep",
                                                   "repz", "repnz",   "addr32"};
    for (const std::string& line :
         outputLines("objdump -d --no-show-raw-insn -w " + quoted(path))) {
        // "   2a0c0:\tjne    2a0d0 <foo+0x10>"
        const std::size_t colon = line.find(":\t");
        if (colon == std::string::npos || line.empty() || line[0] != ' ')
            continue;
        std::uintptr_t at = 0;
        if (std::sscanf(line.c_str(), " %" SCNxPTR, &at) != 1)
            continue;
        code.starts.push_back(at);
        std::istringstream words(line.substr(colon + 2));
        std::string mnemonic;
        while (words >> mnemonic && prefixes.count(mnemonic) != 0) {
        }
        std::string operand;
        if (mnemonic.empty() || !isBranch(mnemonic) || !(words >> operand) || operand[0] == '*')
            continue;
        std::uintptr_t destination = 0;
        if (std::sscanf(operand.c_str(), "%" SCNxPTR, &destination) == 1)
            code.branches.emplace_back(destination, at);
    }
    for (const std::string& line : outputLines("readelf --debug-dump=frames " + quoted(path))) {
        // "00000018 0000000000000024 0000001c FDE cie=00000000 pc=0000000000003020..00000000000033"
        const std::size_t pc = line.find(" pc=");
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        if (line.find(" FDE ") != std::string::npos && pc != std::string::npos &&
            std::sscanf(line.c_str() + pc, " pc=%" SCNxPTR "..%" SCNxPTR, &begin, &end) == 2)
            code.functions.emplace_back(begin, end);
    }
    std::sort(code.functions.begin(), code.functions.end());
    std::sort(code.starts.begin(), code.starts.end());
    std::sort(code.branches.begin(), code.branches.end());
    return code;
}

// The library's exported functions, each distinct address once.
std::vector<Function> exportedFunctions(const std::string& path, void* handle, std::uintptr_t base)
{
    std::map<std::uintptr_t, Function> byAddress;
    for (const std::string& line : outputLines("nm -D --defined-only " + quoted(path))) {
        std::istringstream words(line);
        std::string value;
        std::string type;
        std::string symbol;
        if (!(words >> value >> type >> symbol) || (type != "T" && type != "W" && type != "i"))
            continue;
        const std::size_t at = symbol.find('@');
        const std::string name = symbol.substr(0, at);
        std::uintptr_t address = 0;
        if (type == "i") {
            // An indirect function: its resolver picks the code this machine runs.
            void* resolved = nullptr;
            if (at == std::string::npos)
                resolved = dlsym(handle, name.c_str());
            else
                resolved = dlvsym(handle, name.c_str(),
                                  symbol.substr(symbol.find_first_not_of('@', at)).c_str());
            address = reinterpret_cast<std::uintptr_t>(resolved);
        } else {
            address = base + std::stoull(value, nullptr, 16);
        }
        if (address == 0)
            continue;
        Dl_info info = {};
        if (dladdr(reinterpret_cast<void*>(address), &info) == 0 ||
            reinterpret_cast<std::uintptr_t>(info.dli_fbase) != base)
            continue; // resolved into another library
        byAddress.emplace(address, Function{symbol, address, address - base});
    }
    std::vector<Function> functions;
    for (auto& [address, function] : byAddress)
        functions.push_back(std::move(function));
    return functions;
}

zent::Status tryCreate(std::uintptr_t address)
{
    zent::Detour detour(reinterpret_cast<void*>(address),
                        reinterpret_cast<void*>(&sweepPassThrough));
    return detour.create();
}

struct NeighbourCount {
    std::size_t pairs = 0;
    std::size_t jumpIntoPatch = 0;
    std::size_t otherRefusals = 0;
    std::size_t hooksThatCrashed = 0;
    std::vector<std::string> refused;
};

// Hooks `a` in a child process and tries each of `bs` while it is hooked; one status byte
// each comes back through a pipe. A crash of the child counts against `a`.
bool tryWithNeighbourHooked(const Function& a, const std::vector<const Function*>& bs,
                            std::vector<zent::Status>& statuses)
{
    int ends[2];
    if (pipe(ends) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        zent::Detour hook(reinterpret_cast<void*>(a.address),
                          reinterpret_cast<void*>(&sweepPassThrough));
        if (hook.create() != zent::Status::Ok)
            _exit(3);
        sweepTrampoline = hook.trampoline;
        if (hook.enable() != zent::Status::Ok)
            _exit(4);
        std::vector<std::uint8_t> out;
        for (const Function* b : bs)
            out.push_back(static_cast<std::uint8_t>(tryCreate(b->address)));
        if (write(ends[1], out.data(), out.size()) != static_cast<ssize_t>(out.size()))
            _exit(5);
        _exit(0);
    }
    close(ends[1]);
    std::vector<std::uint8_t> in(bs.size());
    std::size_t got = 0;
    while (got < in.size()) {
        const ssize_t n = read(ends[0], in.data() + got, in.size() - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != in.size() || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    statuses.clear();
    for (std::uint8_t byte : in)
        statuses.push_back(static_cast<zent::Status>(byte));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    bool neighbours = false;
    std::vector<std::string> libraries;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--neighbours") == 0)
            neighbours = true;
        else
            libraries.emplace_back(argv[i]);
    if (libraries.empty()) {
        std::fprintf(stderr, "usage: detour_sweep [--neighbours] LIBRARY...\n");
        return 2;
    }
    zent::host::logBook().setSink({}); // the refusals' lines are counted here, not printed

    std::printf("| library | functions | accepted | refused: reason (count) | JumpIntoPatch real "
                "| false | accepted, yet a branch lands in the patch |\n|---|---|---|---|---|---|"
                "---|\n");
    std::map<std::string, std::size_t> totalReasons;
    std::size_t total = 0, accepted = 0, real = 0, falseRefusals = 0, missed = 0;
    NeighbourCount neighbourTotal;
    std::vector<std::string> falseNames, missedNames, realNames, dataNames;
    for (const std::string& path : libraries) {
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "detour_sweep: %s\n", dlerror());
            return 1;
        }
        link_map* map = nullptr;
        dlinfo(handle, RTLD_DI_LINKMAP, &map);
        const auto base = static_cast<std::uintptr_t>(map->l_addr);
        const Disassembly code = disassemble(path);
        std::vector<Function> functions = exportedFunctions(path, handle, base);
        std::map<std::string, std::size_t> reasons;
        std::size_t libraryAccepted = 0, libraryReal = 0, libraryFalse = 0, libraryMissed = 0;
        for (Function& function : functions) {
            function.status = tryCreate(function.address);
            const bool branchedInto = code.branchesInto(function.offset, false);
            if (function.status == zent::Status::Ok) {
                ++libraryAccepted;
                if (code.branchesInto(function.offset, true)) {
                    ++libraryMissed;
                    missedNames.push_back(function.name);
                } else if (branchedInto) {
                    dataNames.push_back(function.name);
                }
                continue;
            }
            ++reasons[std::string(zent::host::statusName(function.status))];
            if (function.status == zent::Status::JumpIntoPatch) {
                (branchedInto ? libraryReal : libraryFalse)++;
                (branchedInto ? realNames : falseNames).push_back(function.name);
            }
        }
        std::string reasonText;
        for (const auto& [reason, count] : reasons) {
            reasonText +=
                (reasonText.empty() ? "" : ", ") + reason + " (" + std::to_string(count) + ")";
            totalReasons[reason] += count;
        }
        const std::string name = path.substr(path.rfind('/') + 1);
        std::printf("| %s | %zu | %zu | %s | %zu | %zu | %zu |\n", name.c_str(), functions.size(),
                    libraryAccepted, reasonText.c_str(), libraryReal, libraryFalse, libraryMissed);
        total += functions.size();
        accepted += libraryAccepted;
        real += libraryReal;
        falseRefusals += libraryFalse;
        missed += libraryMissed;

        if (!neighbours)
            continue;
        for (std::size_t i = 0; i < functions.size(); ++i) {
            const Function& a = functions[i];
            if (a.status != zent::Status::Ok)
                continue;
            std::vector<const Function*> bs;
            for (std::size_t j = i + 1;
                 j < functions.size() && functions[j].address - a.address <= 128; ++j)
                if (functions[j].status == zent::Status::Ok)
                    bs.push_back(&functions[j]);
            if (bs.empty())
                continue;
            std::vector<zent::Status> statuses;
            if (!tryWithNeighbourHooked(a, bs, statuses)) {
                ++neighbourTotal.hooksThatCrashed;
                continue;
            }
            for (std::size_t k = 0; k < bs.size(); ++k) {
                ++neighbourTotal.pairs;
                if (statuses[k] == zent::Status::JumpIntoPatch) {
                    ++neighbourTotal.jumpIntoPatch;
                    neighbourTotal.refused.push_back(a.name + " -> " + bs[k]->name);
                } else if (statuses[k] != zent::Status::Ok) {
                    ++neighbourTotal.otherRefusals;
                }
            }
        }
    }
    std::string reasonText;
    for (const auto& [reason, count] : totalReasons)
        reasonText +=
            (reasonText.empty() ? "" : ", ") + reason + " (" + std::to_string(count) + ")";
    std::printf("| all | %zu | %zu | %s | %zu | %zu | %zu |\n", total, accepted, reasonText.c_str(),
                real, falseRefusals, missed);
    auto list = [](const char* what, const std::vector<std::string>& names) {
        std::printf("\n%s (%zu):", what, names.size());
        for (const std::string& name : names)
            std::printf(" %s", name.c_str());
        std::printf("\n");
    };
    list("Real JumpIntoPatch refusals", realNames);
    list("False JumpIntoPatch refusals", falseNames);
    list("Accepted with a branch into the patch", missedNames);
    list("Accepted, with a \"branch\" into the patch from bytes no unwind table covers "
         "(objdump's reading of data, as a rule)",
         dataNames);
    if (neighbours) {
        std::printf("\nNeighbour pairs (B within 128 bytes after a hooked A): %zu, B refused with "
                    "JumpIntoPatch: %zu, otherwise refused: %zu; hooks of A that failed or "
                    "crashed: %zu\n",
                    neighbourTotal.pairs, neighbourTotal.jumpIntoPatch,
                    neighbourTotal.otherRefusals, neighbourTotal.hooksThatCrashed);
        list("Refused pairs", neighbourTotal.refused);
    }
    return 0;
}

// Runs a fuzz target's entry point once over each given file, and over every file of each
// given directory in name order, so that a build without libFuzzer still replays the corpus.
// Fails when it was given nothing to run: an empty or missing corpus must not pass as tested.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool runFile(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        std::fprintf(stderr, "replay: cannot open %s\n", file.string().c_str());
        return false;
    }
    const std::vector<char> contents{std::istreambuf_iterator<char>(stream),
                                     std::istreambuf_iterator<char>()};
    // A buffer of exactly the input's size, as libFuzzer hands it, so that AddressSanitizer
    // sees a read past its end.
    const std::size_t size = contents.size();
    auto data = std::make_unique<std::uint8_t[]>(size);
    std::copy(contents.begin(), contents.end(), data.get());
    std::printf("%s (%zu bytes)\n", file.string().c_str(), size);
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(data.get(), size);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path = argv[i];
        std::vector<std::filesystem::path> files;
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(path, error))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(path);
        }
        for (const auto& file : files) {
            if (!runFile(file))
                return 1;
            ++count;
        }
    }
    std::printf("replay: %zu inputs ran\n", count);
    if (count == 0) {
        std::fprintf(stderr, "replay: no inputs given\n");
        return 1;
    }
    return 0;
}

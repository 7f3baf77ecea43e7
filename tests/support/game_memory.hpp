#pragma once
// Game code written by the test: a camera function whose first bytes carry the function
// pattern (callable with the game's calling convention) and blocks carrying the data pattern,
// in memory of their own.

#include <cstddef>
#include <cstdint>
#include <vector>

/// An image of one page of game code, filled with int3 and written piece by piece.
class GameImage {
public:
    static constexpr std::size_t size = 4096;

    GameImage();

    /// A camera function at `at`: it adds 1 to the 64-bit counter at the start of the game
    /// object and returns the object's address plus 0x1000 (0 for a null object). The value
    /// 0x1000 is read RIP-relative from `constantAt`, so the detour has to relocate it.
    /// `branchBack` aims its je into the bytes the detour's jump would replace.
    void putCameraFunction(std::size_t at, std::size_t constantAt, bool branchBack = false);

    /// The game's look-request copying code at `at`, with these two displacements.
    void putDataCode(std::size_t at, std::uint16_t requestedAngle, std::uint16_t storedAngle);

    std::vector<std::uint8_t> bytes;
};

/// A page of executable memory holding a GameImage, unmapped on destruction.
class GameCode {
public:
    enum class Protection {
        Patchable, ///< private memory whose protection the detour may change
        Locked,    ///< a shared read-only file mapping: its protection cannot become writable
    };

    explicit GameCode(const GameImage& image, Protection protection = Protection::Patchable);
    ~GameCode();
    GameCode(const GameCode&) = delete;
    GameCode& operator=(const GameCode&) = delete;

    [[nodiscard]] const std::uint8_t* begin() const { return base_; }
    [[nodiscard]] std::size_t size() const { return GameImage::size; }
    [[nodiscard]] const std::uint8_t* at(std::size_t offset) const { return base_ + offset; }

private:
    std::uint8_t* base_ = nullptr;
    [[maybe_unused]] bool locked_ = false; ///< a file's view rather than private pages
};

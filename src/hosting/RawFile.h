#pragma once
// A file descriptor for raw sample files: each read is one system call,
// closed on every exit.
#include <cstddef>
#include <filesystem>

namespace vorn
{
class RawFile
{
public:
    static RawFile openForReading(const std::filesystem::path& file);

    RawFile(RawFile&& other) noexcept;
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;
    RawFile& operator=(RawFile&&) = delete;
    ~RawFile();

    bool isOpen() const { return descriptor >= 0; }
    // Size in bytes, or -1 when it cannot be told.
    long long size() const;
    // True when exactly `count` bytes were read.
    bool readExactly(void* destination, std::size_t count);
    // True when the descriptor closed cleanly.
    bool close();

private:
    explicit RawFile(int fd) : descriptor(fd) {}
    int descriptor = -1;
};
} // namespace vorn

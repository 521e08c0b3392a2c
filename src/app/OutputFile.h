#pragma once
// Output files that never destroy what was there: the bytes go to a new file
// beside the output, which replaces the output only once every byte is
// written and closed. A failed action leaves the previous output as it was.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vorn
{
// Throws `message` unless the path names a regular file (through symbolic
// links), or nothing yet when `mayBeMissing`: a FIFO would block the open, a
// directory or device is no place for samples.
void requireRegularFile(const std::filesystem::path& file, bool mayBeMissing, const char* message);

class OutputFile
{
public:
    // Refuses an existing output that is not a regular file (`notRegular`),
    // then creates the temporary file (`cannotOpen` when it cannot).
    OutputFile(const std::filesystem::path& output, const char* notRegular, const char* cannotOpen);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary file unless commit succeeded.
    ~OutputFile();

    // Allocates room for `bytes` in the new file before its bytes are
    // written, where the file system can: then it need not allocate (and
    // start writing out) the whole file when it replaces the output. Only a
    // help; a file system that cannot do it is left to allocate as it goes.
    void reserve(std::uint64_t bytes);
    // True when all bytes were written.
    bool write(const void* source, std::size_t count);
    // The same at a byte offset from the start of the file, for outputs
    // written out of order; the file grows to cover it.
    bool writeAt(const void* source, std::size_t count, std::uint64_t offset);
    // The new file's descriptor, for a library that writes a file format
    // itself; it stays this object's to close.
    int nativeDescriptor() const { return descriptor; }
    // Closes the temporary file and renames it over the output; throws
    // `failure` when a write, the close or the rename failed.
    void commit(const char* failure);

private:
    std::filesystem::path target;
    std::string temporary;
    int descriptor = -1;
    int crashTicket = -1; // the temporary file's entry in the crash handler's list
    bool failed = false;
};

// The "outputPath" of fxtest and mixtest, refused when it exists and is no
// regular file; opened before the work starts, committed with
// "Output write failed" as the message for any failure.
OutputFile outputFileOf(const std::filesystem::path& output);
} // namespace vorn

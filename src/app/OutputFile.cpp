#include "app/OutputFile.h"

#include "app/CrashReport.h"
#include "app/WriteAll.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn
{
namespace
{
// The file the output path finally names: a symbolic link is followed, so the
// new content replaces its target and the link stays.
std::filesystem::path finalTarget(const std::filesystem::path& output)
{
    std::error_code error;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(output, error)))
    {
        const auto resolved = std::filesystem::weakly_canonical(output, error);
        if (!error)
            return resolved;
    }
    return output;
}

mode_t creationMode()
{
    // The mode a plain create would give: 0666 less the caller's umask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}
} // namespace

void requireRegularFile(const std::filesystem::path& file, bool mayBeMissing, const char* message)
{
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (mayBeMissing && status.type() == std::filesystem::file_type::not_found)
        return;
    if (status.type() != std::filesystem::file_type::regular)
        throw std::runtime_error(message);
}

OutputFile::OutputFile(const std::filesystem::path& output, const char* notRegular, const char* cannotOpen)
    : target(finalTarget(output))
{
    requireRegularFile(target, true, notRegular);
    auto folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    std::string pattern = (folder / ("." + target.filename().string() + ".partial-XXXXXX")).string();
    descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0)
        throw std::runtime_error(cannotOpen);
    temporary = pattern;
    // A plug-in crash must not leave the partial file behind either.
    crashTicket = removeOnCrash(temporary.c_str());
    if (::fchmod(descriptor, creationMode()) != 0)
        failed = true;
}

OutputFile::~OutputFile()
{
    if (descriptor >= 0)
        ::close(descriptor);
    if (!temporary.empty())
        ::unlink(temporary.c_str());
    keepOnCrash(crashTicket);
}

bool OutputFile::write(const void* source, std::size_t count)
{
    if (!failed && !writeAll(descriptor, source, count))
        failed = true;
    return !failed;
}

void OutputFile::commit(const char* failure)
{
    const int closed = ::close(descriptor);
    descriptor = -1;
    if (failed || closed != 0 || ::rename(temporary.c_str(), target.c_str()) != 0)
        throw std::runtime_error(failure);
    keepOnCrash(crashTicket);
    crashTicket = -1;
    temporary.clear();
}

OutputFile outputFileOf(const std::filesystem::path& output)
{
    return OutputFile(output, "outputPath must be a regular file", "Output write failed");
}
} // namespace vorn

#include "app/OutputFile.h"

#include "app/CrashReport.h"
#include "app/WriteAll.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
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

// Partial files of this output that a run ended without any handler left
// behind (a plug-in's _exit, SIGKILL): their writer's process id is in the
// name, and a writer that no longer exists will never finish them.
void removeAbandonedPartials(const std::filesystem::path& folder, const std::string& prefix)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    {
        const auto name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const auto digits = name.substr(prefix.size(), name.find('-', prefix.size()) - prefix.size());
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const auto writer = static_cast<pid_t>(std::stol(digits));
        if (writer > 0 && ::kill(writer, 0) != 0 && errno == ESRCH)
            ::unlink(entry.path().c_str());
    }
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
    const auto prefix = "." + target.filename().string() + ".partial-";
    removeAbandonedPartials(folder, prefix);
    std::string pattern = (folder / (prefix + std::to_string(::getpid()) + "-XXXXXX")).string();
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

void OutputFile::reserve(std::uint64_t bytes)
{
    if (bytes > 0 && !failed)
        (void)::fallocate(descriptor, 0, 0, static_cast<off_t>(bytes));
}

bool OutputFile::writeAt(const void* source, std::size_t count, std::uint64_t offset)
{
    const auto* bytes = static_cast<const char*>(source);
    while (count > 0 && !failed)
    {
        const auto put = ::pwrite(descriptor, bytes, count, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            failed = true;
        else
        {
            bytes += put;
            count -= static_cast<std::size_t>(put);
            offset += static_cast<std::uint64_t>(put);
        }
    }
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

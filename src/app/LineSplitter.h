#pragma once
// Cuts a byte stream into lines as it arrives. Only the bytes of each new
// chunk are searched for a line end, so a writer that never ends its line
// costs linear time, and no line grows past `limit` bytes: the rest of an
// overlong line is skipped up to its line end and the line is handed over
// cut, marked as such.
#include <cstddef>
#include <string>

namespace vorn
{
class LineSplitter
{
public:
    explicit LineSplitter(std::size_t limit) : limit(limit) {}

    // Calls `onLine(const std::string& line, bool cut)` for every line the
    // chunk completes, without its line feed.
    template <typename OnLine>
    void append(const char* bytes, std::size_t size, OnLine&& onLine)
    {
        const char* const end = bytes + size;
        while (bytes < end)
        {
            const char* feed = static_cast<const char*>(std::char_traits<char>::find(bytes, end - bytes, '\n'));
            const char* stop = feed != nullptr ? feed : end;
            keep(bytes, static_cast<std::size_t>(stop - bytes));
            if (feed == nullptr)
                return;
            onLine(pending, cut);
            pending.clear();
            cut = false;
            bytes = feed + 1;
        }
    }

    // The unfinished line so far (at most `limit` bytes).
    const std::string& unfinished() const { return pending; }

private:
    void keep(const char* bytes, std::size_t size)
    {
        const std::size_t room = limit - pending.size();
        if (size > room)
        {
            cut = true;
            size = room;
        }
        pending.append(bytes, size);
    }

    std::size_t limit;
    std::string pending;
    bool cut = false;
};
} // namespace vorn

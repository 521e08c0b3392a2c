#pragma once
// The message of the exception a call throws, or "no failure".
#include <exception>
#include <string>

namespace vorn::test
{
template <typename Call>
std::string failureOf(Call&& call)
{
    try
    {
        call();
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    return "no failure";
}
} // namespace vorn::test

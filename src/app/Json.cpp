// JSON text to the framework's value tree. The tokens come from nlohmann-json's
// lexer (strict RFC 8259 numbers and strings, UTF-8 validation, exact
// integers); the grammar is walked here with an explicit stack, so nesting
// costs no native stack, and every limit is checked as the tree grows. Long
// runs of white space between tokens are passed over here: the lexer handles
// white space one character at a time and keeps it in its token text.
#include "app/Json.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace vorn
{
namespace
{
using Lexer = nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;
using Token = Lexer::token_type;

// Rough heap cost of one value in the tree, for the memory budget: its slot
// in the parent (with the array's growth room), a string's buffer, a
// container's object.
constexpr std::size_t slotCost = 24;
constexpr std::size_t stringCost = 32;
constexpr std::size_t containerCost = 64;
constexpr std::size_t maxQuotedToken = 40;
// White space runs at least this long are skipped without the lexer.
constexpr std::size_t longWhitespace = 64;

// Thrown by a parse that skipped white space and then met a syntax error:
// the message names the lexer's position and last characters, which only a
// parse that read everything through the lexer reports exactly.
struct ExactErrorNeeded
{
};

bool isWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

[[noreturn]] void invalid(const std::string& reason)
{
    throw std::runtime_error("Invalid JSON: " + reason);
}

// The lexer's last token for an error message: short, and ASCII so the reply
// stays valid UTF-8 whatever bytes the text held.
std::string quotedToken(const Lexer& lexer)
{
    auto token = lexer.get_token_string();
    if (token.size() > maxQuotedToken)
        token = token.substr(0, maxQuotedToken) + "...";
    for (auto& c : token)
        if (static_cast<unsigned char>(c) >= 0x80)
            c = '?';
    return "'" + token + "'";
}

std::string where(const Lexer& lexer)
{
    const auto position = lexer.get_position();
    return " at line " + std::to_string(position.lines_read + 1) + ", column "
           + std::to_string(position.chars_read_current_line);
}

juce::String utf8(const std::string& bytes)
{
    if (bytes.find('\0') != std::string::npos)
        throw std::runtime_error("Strings must not contain NUL");
    return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
}

juce::var integerValue(std::int64_t x)
{
    if (x >= std::numeric_limits<int>::min() && x <= std::numeric_limits<int>::max())
        return static_cast<int>(x);
    return static_cast<juce::int64>(x);
}

class TreeBuilder
{
public:
    TreeBuilder(std::string_view text, const JsonLimits& limits, bool skipWhitespace)
        : text(text), limits(limits), skipWhitespace(skipWhitespace)
    {
        lexer = std::make_unique<Lexer>(nlohmann::detail::input_adapter(text.data(), text.data() + text.size()));
    }

    juce::var build()
    {
        Token token = scan();
        for (;;)
        {
            // `token` starts a value.
            if (token == Token::begin_array || token == Token::begin_object)
            {
                const bool isObject = token == Token::begin_object;
                open(isObject);
                token = scan();
                if (token != (isObject ? Token::end_object : Token::end_array))
                {
                    if (isObject)
                        token = readName(token);
                    continue;
                }
                frames.pop_back();
            }
            else
            {
                addScalar(token);
            }
            if (!nextEntry(token))
                return root;
        }
    }

private:
    struct Frame
    {
        juce::var container;
        bool isObject = false;
        juce::Identifier pendingName;
    };

    void addScalar(Token token)
    {
        switch (token)
        {
            case Token::literal_null:   add(juce::var()); break;
            case Token::literal_true:   add(true); break;
            case Token::literal_false:  add(false); break;
            case Token::value_string:
                charge(stringCost + lexer->get_string().size());
                add(utf8(lexer->get_string()));
                break;
            case Token::value_integer:  add(integerValue(lexer->get_number_integer())); break;
            case Token::value_unsigned: add(unsignedValue(lexer->get_number_unsigned())); break;
            // Beyond the double range the lexer's value is an infinity.
            case Token::value_float:    add(lexer->get_number_float()); break;
            default:                    fail(token, "a value");
        }
    }

    // After a whole value: closes the containers it finishes and moves to the
    // next entry. False once the top-level value is complete and only white
    // space follows; otherwise true with `token` starting the next value.
    bool nextEntry(Token& token)
    {
        for (;;)
        {
            token = scan();
            if (frames.empty())
            {
                if (token != Token::end_of_input)
                    fail(token, "end of input");
                return false;
            }
            const bool inObject = frames.back().isObject;
            if (token == Token::value_separator)
            {
                token = scan();
                if (inObject)
                    token = readName(token);
                return true;
            }
            if (token != (inObject ? Token::end_object : Token::end_array))
                fail(token, inObject ? "',' or '}'" : "',' or ']'");
            frames.pop_back();
        }
    }

    // A member name and its ':'; returns the token that starts the value.
    Token readName(Token token)
    {
        if (token != Token::value_string)
            fail(token, "a member name");
        const auto& name = lexer->get_string();
        if (names.find(name) == names.end())
        {
            if (names.size() >= limits.names)
                invalid("more than " + std::to_string(limits.names) + " distinct member names");
            charge(stringCost + name.size());
            names.insert(name);
        }
        frames.back().pendingName = juce::Identifier(utf8(name));
        const Token separator = scan();
        if (separator != Token::name_separator)
            fail(separator, "':'");
        return scan();
    }

    void open(bool isObject)
    {
        juce::var container = isObject ? juce::var(new juce::DynamicObject()) : juce::var(juce::Array<juce::var>());
        if (static_cast<int>(frames.size()) >= limits.depth)
            invalid("nesting deeper than " + std::to_string(limits.depth) + " levels");
        charge(containerCost);
        add(container);
        frames.push_back({std::move(container), isObject, {}});
    }

    void add(juce::var value)
    {
        charge(slotCost);
        if (frames.empty())
        {
            root = std::move(value);
            return;
        }
        auto& top = frames.back();
        if (!top.isObject)
        {
            top.container.getArray()->add(std::move(value));
            return;
        }
        auto* object = top.container.getDynamicObject();
        object->setProperty(top.pendingName, std::move(value));
        if (object->getProperties().size() > limits.members)
            invalid("an object with more than " + std::to_string(limits.members) + " members");
    }

    static juce::var unsignedValue(std::uint64_t x)
    {
        if (x <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return integerValue(static_cast<std::int64_t>(x));
        return static_cast<double>(x);
    }

    void charge(std::size_t bytes)
    {
        spent += bytes;
        if (spent > limits.memoryBudget)
            invalid("the values need more than " + std::to_string(limits.memoryBudget >> 20) + " MiB of memory");
    }

    // The next token. A long run of white space before it is passed over
    // here, and the lexer restarted after it; not before a byte that could
    // start a byte order mark, which only the text's first lexer may skip.
    Token scan()
    {
        if (skipWhitespace)
        {
            const auto at = start + lexer->get_position().chars_read_total;
            auto end = at;
            while (end < text.size() && isWhitespace(text[end]))
                ++end;
            if (end - at >= longWhitespace && (end == text.size() || static_cast<unsigned char>(text[end]) != 0xEF))
            {
                start = end;
                lexer = std::make_unique<Lexer>(nlohmann::detail::input_adapter(text.data() + end, text.data() + text.size()));
                restarted = true;
            }
        }
        return lexer->scan();
    }

    [[noreturn]] void fail(Token token, const char* expected)
    {
        if (restarted)
            throw ExactErrorNeeded {};
        if (token == Token::parse_error)
            invalid(std::string(lexer->get_error_message()) + where(*lexer) + "; last read: " + quotedToken(*lexer));
        invalid(std::string("unexpected ") + Lexer::token_type_name(token) + where(*lexer) + "; expected " + expected);
    }

    std::string_view text;
    std::unique_ptr<Lexer> lexer;
    std::size_t start = 0; // offset of the lexer's first character in `text`
    bool restarted = false;
    const JsonLimits limits;
    const bool skipWhitespace;
    std::vector<Frame> frames;
    std::unordered_set<std::string> names;
    juce::var root;
    std::size_t spent = 0;
};
} // namespace

juce::var parseJson(std::string_view text, const JsonLimits& limits)
{
    // The lexer takes a NUL byte for the end of the text; JSON has no place
    // for one (inside a string it must be written \u0000).
    const auto nul = text.find('\0');
    if (nul != std::string_view::npos)
        invalid("NUL byte at offset " + std::to_string(nul));
    try
    {
        return TreeBuilder(text, limits, true).build();
    }
    catch (const ExactErrorNeeded&)
    {
        return TreeBuilder(text, limits, false).build();
    }
}

juce::var parseObjectLine(std::string_view line)
{
    try
    {
        auto parsed = parseJson(line);
        return parsed.getDynamicObject() != nullptr ? parsed : juce::var();
    }
    catch (const std::exception&)
    {
        return {};
    }
}
} // namespace vorn

// Text from files made printable: controls, invalid UTF-8 and the backslash
// escaped byte by byte, valid UTF-8 kept, and the input capped without
// splitting a sequence.

#include <ozk/escaped_text.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ozk {
namespace {

// Longer than every input in the table, so rows that use it are never cut.
constexpr std::size_t kAll = 1000;

TEST(EscapeText, TableOfInputs)
{
    struct Case {
        const char* label;
        // A std::string, so that the NUL row can give its length and keep the bytes after the NUL.
        std::string input;
        // Counts bytes of the input, not of the result: two ESC bytes with a cap of 1 give one
        // four-character escape and the dots.
        std::size_t maxBytes;
        // The dots come on top of the cap, and only when input was left out, so an empty input
        // stays empty even with a cap of 0.
        std::string expected;
    };
    // A cap inside a valid sequence drops all of it: "ab" and a 3-byte character cut at 4 leave
    // "ab...". An invalid sequence has no whole to keep, so its bytes before the cap are still
    // escaped. The backslash is escaped as well, so that text spelling out an escape cannot pass
    // for an escaped byte.
    const std::vector<Case> cases = {
        {"plain ASCII", "reflectivity_dim0 (y, x) ~!", kAll, "reflectivity_dim0 (y, x) ~!"},
        {"tab, newline and ESC", "a\tb\nc\x1B[31m", kAll, "a\\x09b\\x0Ac\\x1B[31m"},
        {"NUL", std::string("a\0b", 3), kAll, "a\\x00b"},
        {"DEL", "a\x7F", kAll, "a\\x7F"},
        {"2-byte sequence", "caf\xC3\xA9", kAll, "caf\xC3\xA9"},
        {"3-byte sequence", "5 \xE2\x82\xAC", kAll, "5 \xE2\x82\xAC"},
        {"4-byte sequence", "\xF0\x9F\x98\x80!", kAll, "\xF0\x9F\x98\x80!"},
        {"highest code point", "\xF4\x8F\xBF\xBF", kAll, "\xF4\x8F\xBF\xBF"},
        {"C1 control U+009B", "\xC2\x9B[31m", kAll, "\\xC2\\x9B[31m"},
        {"C1 control U+0080", "\xC2\x80", kAll, "\\xC2\\x80"},
        {"U+00A0 after the C1 controls", "\xC2\xA0", kAll, "\xC2\xA0"},
        {"lone continuation byte", "a\x80z", kAll, "a\\x80z"},
        {"truncated sequence at the end", "a\xE2\x82", kAll, "a\\xE2\\x82"},
        {"truncated sequence before ASCII", "\xF0\x9F\x98z", kAll, "\\xF0\\x9F\\x98z"},
        {"overlong 2-byte encoding", "\xC0\xAF", kAll, "\\xC0\\xAF"},
        {"overlong 3-byte encoding", "\xE0\x80\xAF", kAll, "\\xE0\\x80\\xAF"},
        {"surrogate", "\xED\xA0\x80", kAll, "\\xED\\xA0\\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", kAll, "\\xF4\\x90\\x80\\x80"},
        {"lead byte beyond U+10FFFF", "\xF5\x80", kAll, "\\xF5\\x80"},
        {"backslash", "a\\x41", kAll, "a\\x5Cx41"},
        {"cap at the end", "abc", 3, "abc"},
        {"cap cutting ASCII", "abcdef", 3, "abc..."},
        {"cap inside a 3-byte sequence", "ab\xE2\x82\xAC", 4, "ab..."},
        {"cap inside an escaped C1 control", "a\xC2\x9B", 2, "a..."},
        {"cap inside an invalid sequence", "a\xE2\x82", 2, "a\\xE2..."},
        {"cap counting input bytes", "\x1B\x1B", 1, "\\x1B..."},
        {"cap of zero", "abc", 0, "..."},
        {"empty input", "", kAll, ""},
        {"empty input, cap of zero", "", 0, ""},
    };
    for (const Case& c : cases) {
        // Names the row in a failure; the check does not stop the loop, so one run reports every
        // failing row.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(escapeText(c.input, c.maxBytes), c.expected);
    }
}

} // namespace
} // namespace ozk

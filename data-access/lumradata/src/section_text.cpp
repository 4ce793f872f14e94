#include "section_text.h"

#include <boost/property_tree/ini_parser.hpp>

#include <sstream>
#include <tuple>
#include <vector>

namespace ozk {
namespace ovda {

namespace pt = boost::property_tree;

namespace {

[[noreturn]] void refuse(const std::string& message)
{
    throw pt::ini_parser_error(message, "", 0);
}

bool hasLineBreakOrNul(const std::string& s)
{
    return s.find_first_of(std::string("\0\r\n", 3)) != std::string::npos;
}

// Line breaks and NUL are refused even where the reader would return them
// (a CR inside a value): the text stays one line per key.
void checkLines(const pt::ptree& props)
{
    for (const auto& top : props) {
        if (hasLineBreakOrNul(top.first) || hasLineBreakOrNul(top.second.data()))
            refuse("key or value cannot be read back: " + top.first);
        for (const auto& leaf : top.second) {
            if (hasLineBreakOrNul(leaf.first) || hasLineBreakOrNul(leaf.second.data()))
                refuse("key or value cannot be read back: " + top.first + "." + leaf.first);
        }
    }
}

// One key and value: the group holding it (none for a top-level key).
using Entry = std::tuple<bool, std::string, std::string, std::string>;

// Keys and values in the order of the INI text: top-level keys first, then
// each group with its keys.
std::vector<Entry> entriesInTextOrder(const pt::ptree& props)
{
    std::vector<Entry> entries;
    for (const auto& top : props) {
        if (top.second.empty())
            entries.emplace_back(false, "", top.first, top.second.data());
    }
    for (const auto& group : props) {
        for (const auto& leaf : group.second)
            entries.emplace_back(true, group.first, leaf.first, leaf.second.data());
    }
    return entries;
}

} // namespace

void parseSectionText(const std::string& text, pt::ptree& props)
{
    std::istringstream ini(text);
    pt::ini_parser::read_ini(ini, props);
}

std::string sectionText(const pt::ptree& props)
{
    checkLines(props);
    std::ostringstream out;
    pt::ini_parser::write_ini(out, props);
    const std::string text = out.str();

    pt::ptree readBack;
    try {
        parseSectionText(text, readBack);
    } catch (const pt::ini_parser_error& e) {
        refuse("properties cannot be read back: " + e.message());
    }
    if (entriesInTextOrder(readBack) != entriesInTextOrder(props))
        refuse("properties cannot be read back as written");
    return text;
}

} // namespace ovda
} // namespace ozk

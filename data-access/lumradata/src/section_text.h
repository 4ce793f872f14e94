#pragma once

// The INI text that carries an extended section's properties.

#include <boost/property_tree/ptree.hpp>

#include <string>

namespace ozk {
namespace ovda {

// Parses a section's text (the bytes before its 0x00 terminator) into
// props; throws boost's ini_parser_error for text the INI reader refuses.
void parseSectionText(const std::string& text, boost::property_tree::ptree& props);

// The text of a section's properties. Throws ini_parser_error when the
// properties cannot be written as INI text or when the reader would not give
// back every key and value as given, in the order the text holds them.
std::string sectionText(const boost::property_tree::ptree& props);

} // namespace ovda
} // namespace ozk

/*
 * Prints messages to standard output, one flushed line each, when their severity number is at most
 * the shared level. Lower numbers are graver: emergency is 0 and debug 7. The public methods only
 * pick number and prefix, and write() filters and prints.
 */
#include <ozk/journal_logger.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <strings.h>

namespace ozk {

// Lets 0 to 6 through, so debug messages stay silent unless setLevel() raises it.
int JournalLogger::level = 6;

namespace {

void write(int severity, const char* prefix, const std::string& message)
{
    if (JournalLogger::level < severity) {
        return;
    }
    std::string line;
    line.reserve(std::strlen(prefix) + message.size() + 1);
    line.append(prefix).append(message).push_back('\n');
    std::cout << line << std::flush;
}

} // namespace

void JournalLogger::setLevel()
{
    static const std::array<const char*, 8> names = {"emer", "aler", "crit", "err",
                                                     "warn", "not",  "info", "deb"};
    const char* value = std::getenv("LOG_LEVEL");
    if (value == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The index of a name is its severity. Only the name's own length is compared, ignoring
        // case, so "ERROR" matches "err" and gives 3. A value that matches none leaves the level
        // alone.
        if (strncasecmp(names[i], value, std::strlen(names[i])) == 0) {
            level = static_cast<int>(i);
            return;
        }
    }
}

void JournalLogger::emergency(std::string message)
{
    write(0, "[EMERGENCY]: ", message);
}
void JournalLogger::alert(std::string message)
{
    write(1, "[ALERT]: ", message);
}
void JournalLogger::critical(std::string message)
{
    write(2, "[CRITICAL]: ", message);
}
void JournalLogger::error(std::string message)
{
    write(3, "[ERROR]: ", message);
}
void JournalLogger::warning(std::string message)
{
    write(4, "[WARNING]: ", message);
}
void JournalLogger::notice(std::string message)
{
    write(5, "[NOTICE]: ", message);
}
void JournalLogger::info(std::string message)
{
    write(6, "[INFO]: ", message);
}
void JournalLogger::debug(std::string message)
{
    write(7, "[DEBUG]: ", message);
}

} // namespace ozk

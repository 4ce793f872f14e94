#pragma once
// Levelled logger of the service: one line per message on standard output,
// behind a prefix naming its severity ("[INFO]: " and so on).
//
//   #include <ozk/journal_logger.h>      (target ozk_journal_logger)
//
// Severities: 0 emergency, 1 alert, 2 critical, 3 error, 4 warning,
// 5 notice, 6 info, 7 debug. A message of severity k is written when
// `level` >= k. `level` starts at 6; setLevel() takes it from LOG_LEVEL
// and is meant to run once at start-up, before any thread is started.
// Each line is built whole and written with one insertion, so lines of
// concurrent callers never interleave.

#include <string>

namespace ozk {

class JournalLogger {
public:
    JournalLogger() = delete;

    static int level;

    // LOG_LEVEL is matched, case-insensitively, against the prefixes "emer",
    // "aler", "crit", "err", "warn", "not", "info", "deb" in that order; the
    // first that the value begins with gives the level. An unset variable or
    // a value that begins with none of them leaves the level unchanged.
    static void setLevel();

    static void emergency(std::string message);
    static void alert(std::string message);
    static void critical(std::string message);
    static void error(std::string message);
    static void warning(std::string message);
    static void notice(std::string message);
    static void info(std::string message);
    static void debug(std::string message);

    static bool isInfoEnabled() { return level > 5; }
};

} // namespace ozk

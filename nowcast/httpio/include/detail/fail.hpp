#pragma once

#include <boost/system/error_code.hpp>

#include <iostream>
#include <string>

// Reports a failed asynchronous operation on standard error as
// "<what>: <message>". The line is written in one piece so that reports
// from different threads do not interleave.
inline void fail(boost::system::error_code ec, const char* what)
{
    std::string line(what);
    line += ": ";
    line += ec.message();
    line += "\n";
    std::cerr << line << std::flush;
}

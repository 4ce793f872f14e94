#pragma once

#include "handlers.hpp"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <memory>
#include <string>
#include <vector>

// The path part of a request target: the text before the first "?".
inline std::string get_end_point(const std::string& target)
{
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, target, boost::algorithm::is_any_of("?"),
                            boost::algorithm::token_compress_on);
    return pieces.front();
}

// True when the table catches every path or holds this path exactly.
inline bool check_valid_end_point(const std::shared_ptr<endpoint_table>& endpoints, const std::string& path)
{
    if (endpoints->count(catch_all_endpoint) != 0)
        return true;
    return endpoints->count(path) != 0;
}

// The failure that ends a dump run.
#pragma once

#include <stdexcept>

namespace ozk {
namespace dump {

// what() is the message for standard error.
class DumpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace dump
} // namespace ozk

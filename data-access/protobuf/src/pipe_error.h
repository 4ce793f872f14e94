// A refusal or failure that ends a pipe with status 255.
#pragma once

#include <stdexcept>

namespace ozk {

// what() is the line for standard error.
class PipeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The exit status of a refused product or a failed run.
constexpr int kPipeFailure = 255;

} // namespace ozk

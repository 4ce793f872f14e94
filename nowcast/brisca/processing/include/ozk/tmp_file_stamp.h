#pragma once
// Stamps for the names of a request's temporary files.

#include <string>

namespace ozk {

// "<local time %Y_%m_%d_%H_%M_%S>_<milliseconds>.cdf", for instance
// "2024_03_01_14_05_09_7.cdf". No two calls in one process return the same
// stamp: when the clock has not moved on since the last stamp, the stamp
// takes the next millisecond.
std::string uniqueTmpStamp();

// The stamp of a moment, in milliseconds since the epoch.
std::string tmpStampAt(long long epochMilliseconds);

} // namespace ozk

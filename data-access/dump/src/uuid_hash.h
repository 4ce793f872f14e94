// Hash and equality of schema UUIDs, for tables keyed by identity.
#pragma once

#include "component_uuid.pb.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace std {

// Lets unordered_map take a UUID message as key without naming a hasher.
template <>
struct hash<ozk::pb::UUID> {
    std::size_t operator()(const ozk::pb::UUID& uuid) const
    {
        const std::uint64_t low = std::hash<std::int64_t>()(uuid.least_significant_bits());
        const std::uint64_t high = std::hash<std::int64_t>()(uuid.most_significant_bits());
        // The shift makes the order of the halves count and keeps equal halves from cancelling to
        // 0.
        return static_cast<std::size_t>(low ^ (high << 1));
    }
};

template <>
struct equal_to<ozk::pb::UUID> {
    bool operator()(const ozk::pb::UUID& a, const ozk::pb::UUID& b) const
    {
        // Compares the same two fields that are hashed, so equal keys have equal hashes.
        return a.least_significant_bits() == b.least_significant_bits() &&
            a.most_significant_bits() == b.most_significant_bits();
    }
};

} // namespace std

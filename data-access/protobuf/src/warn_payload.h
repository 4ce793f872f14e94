// A WARN product as one protobuf Payload (pevrin).
#pragma once

#include "warn_event.h"

#include "lumra_raw_data.pb.h"

#include <boost/property_tree/ptree.hpp>

#include <vector>

namespace ozk {

// The product time: the section's ingest time, with the hour taken one less
// than stored, converted by mktime as local time of the process's time zone;
// usec 0. Throws the property tree's error for a missing or non-integer field.
ozk::pb::Time warnProductTime(const boost::property_tree::ptree& properties);

// A PRODUCT payload holding a WARN Product with one Event per record, in order.
ozk::pb::Payload warnPayload(const boost::property_tree::ptree& properties,
                             const std::vector<ovda::WarnEvent>& events);

} // namespace ozk

// Loading a WARN product file and checking it for the pipes.
#pragma once

#include "warn_event.h"

#include <boost/property_tree/ptree.hpp>

#include <string>
#include <vector>

namespace ozk {

// What the pipes take from a WARN product: a copy of section 0's properties and
// its event records.
struct WarnProduct {
    boost::property_tree::ptree properties;
    std::vector<ovda::WarnEvent> events;
};

// Reads the product file and checks that it is a single-section product of
// category "Event" and type "WARN" whose data hold exactly "data.count" records;
// a product with extended sections is refused also when the reader dropped them
// as broken.
// Throws PipeError: "Failed to open input file NAME !", the product reader's
// error, "This pipe only handles OVDA WARN products!", or a message on the
// event count.
WarnProduct loadWarnProduct(const std::string& path);

} // namespace ozk

// A WARN product as a JSON document of its properties (sollent).
#pragma once

#include "warn_event.h"

#include <boost/property_tree/ptree.hpp>

#include <string>
#include <vector>

namespace ozk {

// Adds "data.event<N>.*" for every record, in record order: lat, lon, alt, area,
// ellipse_major, ellipse_minor, ellipse_azimuth, text_label,
// input_scale_km_per_pix, then input<I>.max and input<I>.average for I = 0..2.
void addWarnEvents(boost::property_tree::ptree& tree, const std::vector<ovda::WarnEvent>& events);

// The tree as pretty JSON text.
std::string jsonText(const boost::property_tree::ptree& tree);

} // namespace ozk

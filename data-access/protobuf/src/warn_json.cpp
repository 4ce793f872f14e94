/*
 * Adds the event records, converted to physical units, to the product's property tree and renders
 * that tree as JSON.
 */
#include "warn_json.h"

#include "pipe_settings.h"

#include <boost/property_tree/json_parser.hpp>

#include <sstream>

namespace ozk {

void addWarnEvents(boost::property_tree::ptree& tree, const std::vector<ovda::WarnEvent>& events)
{
    for (std::size_t n = 0; n < events.size(); ++n) {
        const ovda::WarnEvent& e = events[n];
        // The dots are path separators, so record 0 lands in an object "event0" inside "data", and
        // put creates missing levels.
        const std::string prefix = "data.event" + std::to_string(n) + ".";
        // The cast only reinterprets the bits, as bin2rad turns them back to signed: 0x40000000 is
        // half of 2^31 and gives 90 degrees.
        auto degrees = [](std::int32_t angle) {
            return ovda::rad2deg(ovda::bin2rad(static_cast<unsigned int>(angle)));
        };
        tree.put(prefix + "lat", degrees(e.latitude));
        tree.put(prefix + "lon", degrees(e.longitude));
        tree.put(prefix + "alt", static_cast<double>(e.altitude) / 100.0);
        tree.put(prefix + "area", 10000.0 * static_cast<double>(e.area));
        tree.put(prefix + "ellipse_major", static_cast<double>(e.ellipse_major) / 100.0);
        tree.put(prefix + "ellipse_minor", static_cast<double>(e.ellipse_minor) / 100.0);
        tree.put(prefix + "ellipse_azimuth", degrees(e.ellipse_azimuth));
        tree.put(prefix + "text_label", ovda::warnEventLabel(e));
        tree.put(prefix + "input_scale_km_per_pix", static_cast<double>(e.input_scale) / 100000.0);
        for (int i = 0; i < 3; ++i) {
            const std::string input = prefix + "input" + std::to_string(i) + ".";
            tree.put(input + "max", static_cast<double>(e.input_max[i]) / 100.0);
            tree.put(input + "average", static_cast<double>(e.input_average[i]) / 100.0);
        }
    }
}

std::string jsonText(const boost::property_tree::ptree& tree)
{
    // A property tree holds its values as text, so write_json emits numbers as quoted strings.
    std::ostringstream out;
    boost::property_tree::write_json(out, tree, true);
    return out.str();
}

} // namespace ozk

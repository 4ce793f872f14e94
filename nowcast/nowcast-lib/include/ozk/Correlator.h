#pragma once
// Front end of the motion estimation: a raster sequence in, U and V out.

#include <ozk/TrecConf.h>

#include <boost/multi_array.hpp>
#include <boost/uuid/uuid.hpp>

#include <vector>

namespace ozk {

class Correlator {
public:
    Correlator(const CorrelationConfig* config) : m_config(config) { }

    // Appends U then V, each shaped like the rasters, to `out`. Throws
    // std::runtime_error for mismatched stamps or shapes, a configuration
    // that is not TREC, or fewer than two rasters.
    void run(boost::uuids::uuid id, const std::vector<boost::multi_array<double, 2>>& rasters,
             const std::vector<unsigned int>& stamps, std::vector<boost::multi_array<double, 2>>& out);

private:
    const CorrelationConfig* m_config;
};

} // namespace ozk

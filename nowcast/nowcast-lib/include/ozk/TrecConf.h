#pragma once
// Algorithm configurations of the motion estimation, read from a
// property-tree section (an INI section in the calling programs).

#include <ozk/detail/TrecParameters.h>

#include <boost/property_tree/ptree_fwd.hpp>

namespace ozk {

class CorrelationConfig {
public:
    CorrelationConfig() = default;
    virtual ~CorrelationConfig();

protected:
    CorrelationConfig(const CorrelationConfig&) = default;
    CorrelationConfig& operator=(const CorrelationConfig&) = default;
};

class TrecConf : public CorrelationConfig {
public:
    TrecConf();
    explicit TrecConf(const boost::property_tree::ptree& section);
    TrecConf(const TrecConf& other);
    TrecConf& operator=(const TrecConf& other);
    ~TrecConf() override;

    bool adjustParametersForNexradII(int feat_box_width);

    // The nineteen parameters, m_input_precision to
    // m_temporal_smoothing_change_weight, with their defaults.
    OZK_TREC_PARAMETERS(OZK_TREC_DECLARE_PARAMETER)
    // Worker threads of the local search ("threads"): 0 uses every core,
    // 1 keeps the whole estimate on the calling thread.
    int m_threads = 0;
};

class DartsConf : public CorrelationConfig {
public:
    explicit DartsConf(const boost::property_tree::ptree& section);
    ~DartsConf() override;

    double m_scale_down_factor;
};

} // namespace ozk

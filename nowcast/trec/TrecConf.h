// TREC parameters of the library's own TREC classes: plain values with
// their defaults, changed through the members.
#pragma once

#include "PellumoApi.h"

#include <ozk/detail/TrecParameters.h>

namespace Trec {

class PELLUMO_API TrecConf {
public:
    TrecConf();
    TrecConf(const TrecConf& other);
    TrecConf& operator=(const TrecConf& other);

    // Box parameters for NEXRAD Level II input from a box width; a width
    // below 1 changes nothing and gives false.
    bool adjustParametersForNexradII(int feat_box_width);

    // The nineteen parameters, m_input_precision to
    // m_temporal_smoothing_change_weight, with their defaults.
    OZK_TREC_PARAMETERS(OZK_TREC_DECLARE_PARAMETER)
};

} // namespace Trec

/*
 * Supplies the configuration's defaulted construction and copying, and hands the NEXRAD II
 * adjustment to a shared ozk helper.
 */
#include "TrecConf.h"

namespace Trec {

TrecConf::TrecConf() = default;

TrecConf::TrecConf(const TrecConf& other) = default;

TrecConf& TrecConf::operator=(const TrecConf& other) = default;

bool TrecConf::adjustParametersForNexradII(int feat_box_width)
{
    return ozk::detail::adjustForNexradII(*this, feat_box_width);
}

} // namespace Trec

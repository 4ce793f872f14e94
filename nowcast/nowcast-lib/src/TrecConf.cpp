#include <ozk/TrecConf.h>

#include <boost/property_tree/ptree.hpp>

namespace ozk {

namespace {

const char* const kThreads = "threads";

using Path = boost::property_tree::ptree::path_type;

template <typename T>
T read(const boost::property_tree::ptree& section, const char* key, T fallback)
{
    // A key never holds a path separator: look it up as one child.
    return section.get<T>(Path(key, '\0'), fallback);
}

} // namespace

CorrelationConfig::~CorrelationConfig() = default;

TrecConf::TrecConf() = default;

TrecConf::TrecConf(const boost::property_tree::ptree& s)
{
    // Every key in member order, each with its default.
#define OZK_READ_PARAMETER(type, member, key, fallback, read_as) member = read<read_as>(s, key, fallback);
    OZK_TREC_PARAMETERS(OZK_READ_PARAMETER)
#undef OZK_READ_PARAMETER
    m_threads = read<int>(s, kThreads, m_threads);
}

TrecConf::TrecConf(const TrecConf& other) = default;
TrecConf& TrecConf::operator=(const TrecConf& other) = default;
TrecConf::~TrecConf() = default;

bool TrecConf::adjustParametersForNexradII(int feat_box_width)
{
    return detail::adjustForNexradII(*this, feat_box_width);
}

DartsConf::DartsConf(const boost::property_tree::ptree& s)
    : m_scale_down_factor(read<double>(s, "scale_down_factor", 6.0))
{ }

DartsConf::~DartsConf() = default;

} // namespace ozk

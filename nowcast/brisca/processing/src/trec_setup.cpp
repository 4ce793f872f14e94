/*
 * Reads an INI file in which one key names the section to use, then builds the TREC configuration
 * from that section.
 */
#include <ozk/trec_setup.h>

#include <boost/property_tree/ini_parser.hpp>

#include <stdexcept>

namespace ozk {

CorrelatorIni readCorrelatorIni(const std::string& path)
{
    boost::property_tree::ptree ini;
    boost::property_tree::ini_parser::read_ini(path, ini);
    CorrelatorIni result;
    result.algorithm = ini.get<std::string>("correlator");
    // With correlator = trec this copies section [trec]; a missing key or section throws.
    result.section = ini.get_child(result.algorithm);
    return result;
}

std::unique_ptr<TrecConf> makeTrecConf(const CorrelatorIni& ini)
{
    if (ini.algorithm != "trec") {
        throw std::runtime_error("Unknown algorithm: " + ini.algorithm);
    }
    return std::make_unique<TrecConf>(ini.section);
}

} // namespace ozk

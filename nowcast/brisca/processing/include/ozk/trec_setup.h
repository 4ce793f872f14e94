#pragma once
// TREC set-up of the motion-field programs from an INI file: the top-level
// key `correlator` names the algorithm, the section of that name configures
// it, and only "trec" is run.
//
//   #include <ozk/trec_setup.h>          (target ozk_netcdf_raster)

#include <ozk/TrecConf.h>

#include <boost/property_tree/ptree.hpp>

#include <memory>
#include <string>

namespace ozk {

struct CorrelatorIni {
    std::string algorithm;
    boost::property_tree::ptree section;
};

// Reads the INI file at `path`. Throws boost::property_tree::ini_parser_error
// when it is missing or unparsable, boost::property_tree::ptree_bad_path
// without a key `correlator` or a section of that name.
CorrelatorIni readCorrelatorIni(const std::string& path);

// The configuration of the section; std::runtime_error "Unknown algorithm:
// <name>" for any algorithm but "trec".
std::unique_ptr<TrecConf> makeTrecConf(const CorrelatorIni& ini);

} // namespace ozk

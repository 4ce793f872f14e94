// Running the pipes on product files written by the project's product generator.
#pragma once

#include "ovda_product_gen.h"

#include <ozk/testkit/ChildProcess.h>
#include <ozk/testkit/ScratchDir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ozk {
namespace pipetest {

namespace gen = ozk::ovda::gen;
using ozk::testing::ChildOptions;
using ozk::testing::ProgramResult;

struct Pipe {
    const char* name;
    const char* path;
};

inline const std::vector<Pipe>& pipes()
{
    static const std::vector<Pipe> all = {{"pevrin", PEVRIN_PATH}, {"sollent", SOLLENT_PATH}};
    return all;
}

inline constexpr std::int32_t kQuarterCircle = 1 << 30; // binary angle of 90 degrees

// The first event of the tests' products: every field set, a label to escape.
inline gen::EventRecord richEvent()
{
    gen::EventRecord e;
    e.latitude = kQuarterCircle;
    e.longitude = -(kQuarterCircle / 2);
    e.altitude = -250;
    e.area = 3;
    e.ellipse_major = 1234;
    e.ellipse_minor = 5;
    e.ellipse_azimuth = -kQuarterCircle; // 3 * 2^30 as unsigned
    e.input_max[0] = 100;
    e.input_max[1] = 10;
    e.input_average[0] = -5;
    e.input_average[1] = 12345;
    e.input_average[2] = 7;
    e.input_scale = 12345;
    e.label = "cell/1 \"big\"";
    return e;
}

inline gen::EventRecord plainEvent(std::int32_t latitude, const std::string& label)
{
    gen::EventRecord e;
    e.latitude = latitude;
    e.altitude = 1;
    e.label = label;
    return e;
}

class PipeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_dir.path().empty()); }

    std::string path(const std::string& name) const { return m_dir.file(name); }

    // Writes bytes to a file of the scratch directory; returns its path.
    std::string writeInput(const std::string& name, const gen::Bytes& bytes) const
    {
        ozk::testing::writeFile(path(name), std::string(bytes.begin(), bytes.end()));
        return path(name);
    }

    std::string writeProduct(const std::string& name, const gen::ProductImage& product) const
    {
        return writeInput(name, gen::productBytes(product));
    }

    // Runs a pipe in an environment of TZ alone: UTC unless the options name a zone.
    ProgramResult run(const std::string& program, const std::vector<std::string>& args,
                      ChildOptions options = {}) const
    {
        options.clearEnv = true;
        if (options.env.empty())
            options.env = {{"TZ", "UTC0"}};
        return ozk::testing::runProgram(program, args, options);
    }

    // Files of the scratch directory other than the inputs the test wrote.
    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

    ozk::testing::ScratchDir m_dir;
};

} // namespace pipetest
} // namespace ozk

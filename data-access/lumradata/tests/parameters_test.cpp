/*
 * Checks how a store of named parameters converts, orders and replaces its values. A value goes in
 * as int, double or text and is read back as one of the three through an optional, which is empty
 * when the name is absent or the value does not convert. The tests share one fixture that fills
 * four entries, then overwrite or add entries of their own. Expected conversions stand in tables,
 * so a change of rule shows up as one failing row.
 */
#include "ozk/ovda/parameters.h"

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// GoogleTest builds a new fixture for each test, so a test may overwrite these entries without
// affecting the others.
class ParametersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        params.set<int>("prf", 980);
        params.set<std::string>("task", "DEFAULT");
        params.set<double>("wavelength", 0.5);
        params.set<int>("null", 0);
    }
    ozk::Parameters params;
};

TEST_F(ParametersTest, ReadsEveryStoredTypeAsEveryType)
{
    EXPECT_EQ(params.get<int>("prf"), boost::optional<int>(980));
    EXPECT_EQ(params.get<double>("prf"), boost::optional<double>(980.0));
    EXPECT_EQ(params.get<std::string>("prf"), boost::optional<std::string>("980"));

    EXPECT_FALSE(params.get<int>("task"));
    EXPECT_FALSE(params.get<double>("task"));
    EXPECT_EQ(params.get<std::string>("task"), boost::optional<std::string>("DEFAULT"));

    EXPECT_EQ(params.get<double>("wavelength"), boost::optional<double>(0.5));
    EXPECT_EQ(params.get<std::string>("wavelength"), boost::optional<std::string>("0.5"));
    // A double with a magnitude below one reads as int 0, here and for -0.5 below, whereas 3.7 and
    // 9.81 give no int.
    EXPECT_EQ(params.get<int>("wavelength"), boost::optional<int>(0));

    // A stored zero is a present value, distinct from the empty result of an unknown name.
    EXPECT_EQ(params.get<int>("null"), boost::optional<int>(0));
    EXPECT_FALSE(params.get<int>("blabla"));
    EXPECT_FALSE(params.get<std::string>("blabla"));
}

TEST_F(ParametersTest, Conversions)
{
    struct DoubleCase {
        double stored;
        boost::optional<int> asInt;
        std::string asText;
    };
    // Text carries up to 17 significant digits, so 3.7 shows its nearest binary value. 2147483647
    // is the largest 32-bit int and still converts; 3e9 does not fit.
    const DoubleCase doubles[] = {
        {3.0, 3, "3"},
        {3.7, boost::none, "3.7000000000000002"},
        {980.0, 980, "980"},
        {9.81, boost::none, "9.8100000000000005"},
        {-0.5, 0, "-0.5"},
        {2147483647.0, 2147483647, "2147483647"},
        {3e9, boost::none, "3000000000"},
    };
    for (const auto& c : doubles) {
        params.set<double>("d", c.stored);
        EXPECT_EQ(params.get<int>("d"), c.asInt) << c.stored;
        EXPECT_EQ(params.get<std::string>("d"), boost::optional<std::string>(c.asText));
    }

    struct TextCase {
        std::string stored;
        boost::optional<int> asInt;
        boost::optional<double> asDouble;
    };
    // The whole text has to be a number: a leading blank or a trailing letter empties both
    // results. "1e3" is a double but no int.
    const TextCase texts[] = {
        {"42", 42, 42.0},
        {"-7", -7, -7.0},
        {"+5", 5, 5.0},
        {"1.5", boost::none, 1.5},
        {"1e3", boost::none, 1000.0},
        {" 42", boost::none, boost::none},
        {"42x", boost::none, boost::none},
        {"", boost::none, boost::none},
        {"99999999999", boost::none, 99999999999.0},
    };
    for (const auto& c : texts) {
        params.set<std::string>("t", c.stored);
        EXPECT_EQ(params.get<int>("t"), c.asInt) << '"' << c.stored << '"';
        EXPECT_EQ(params.get<double>("t"), c.asDouble) << '"' << c.stored << '"';
    }

    params.set<int>("i", -12);
    EXPECT_EQ(params.get<std::string>("i"), boost::optional<std::string>("-12"));
}

TEST_F(ParametersTest, IterationFollowsNameOrderWithStoredTypes)
{
    std::vector<std::string> names;
    std::vector<int> types;
    for (auto it = params.begin(); it != params.end(); ++it) {
        names.push_back(it->first);
        // which() gives the zero-based position of the held type in the variant.
        types.push_back(it->second.which());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"null", "prf", "task", "wavelength"}));
    EXPECT_EQ(types, (std::vector<int>{0, 0, 2, 1})); // int, int, string, double

    std::vector<std::string> reversed;
    for (auto it = params.rbegin(); it != params.rend(); ++it)
        reversed.push_back(it->first);
    EXPECT_EQ(reversed, (std::vector<std::string>{"wavelength", "task", "prf", "null"}));
    EXPECT_NE(params.find("task"), params.end());
    EXPECT_EQ(params.find("nothing"), params.end());
}

TEST_F(ParametersTest, StoringAgainReplacesValueAndType)
{
    params.set<std::string>("prf", "1000");
    // Reading as int converts a copy: the entry itself stays text, as the type index 2 shows.
    EXPECT_EQ(params.get<int>("prf"), boost::optional<int>(1000));
    EXPECT_EQ(params.find("prf")->second.which(), 2);

    using E = ozk::Parameters::Extractor<int>;
    EXPECT_EQ(E::get(params, "missing", boost::optional<int>(7)), boost::optional<int>(7));
    // The default also stands in for a value that exists but does not convert: "DEFAULT" is no
    // int.
    EXPECT_EQ(E::get(params, "task", boost::optional<int>(7)), boost::optional<int>(7));
    EXPECT_EQ(E::get(params, "prf", boost::optional<int>(7)), boost::optional<int>(1000));

    const ozk::Parameters copy = params;
    params.set<int>("prf", 1);
    EXPECT_EQ(copy.get<int>("prf"), boost::optional<int>(1000));
}

} // namespace

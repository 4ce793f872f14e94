// Writes seed files for the classic-header fuzzer: small files of the three
// classic formats, with fixed and record variables and attributes.
#include <ozk/testkit/NetcdfFixture.h>

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: classic_extent_seeds <directory>\n";
        return 1;
    }
    using ozk::testing::FixtureVariable;
    const std::string dir = argv[1];
    const std::vector<std::vector<FixtureVariable>> layouts = {
        {{"reflectivity", NC_DOUBLE, {2, 3, 4}, std::vector<double>(24, 1.5)}},
        {{"reflectivity", NC_SHORT, {3, 2, 2}, std::vector<double>(12, 7), true},
         {"CompositeReflectivity", NC_FLOAT, {2, 2}, {1, 2, 3, 4}},
         {"mask", NC_BYTE, {3, 3}, std::vector<double>(9, 1), true}},
        {{"t", NC_INT, {1}, {5}}},
    };
    const int modes[] = {NC_CLOBBER, NC_64BIT_OFFSET, NC_64BIT_DATA};
    int n = 0;
    for (const auto& layout : layouts) {
        for (int mode : modes) {
            ozk::testing::writeFixture(dir + "/seed" + std::to_string(n++) + ".nc", mode, layout);
        }
    }
    return 0;
}

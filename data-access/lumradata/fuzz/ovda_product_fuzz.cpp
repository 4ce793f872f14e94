// libFuzzer target: reads a product file from the input bytes, touches every
// section's data and writes the product back.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include "ozk/ovda/ovda_product.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        ozk::ovda::Product product(in);
        unsigned sum = 0;
        for (std::size_t s = 0; s < product.getSectionCount(); ++s) {
            const char* bytes = product.getData(s);
            for (std::size_t i = 0; i < product.getDataSize(s); ++i)
                sum += static_cast<unsigned char>(bytes[i]);
        }
        std::stringstream out;
        product.write(out);
        if (sum == 0xFFFFFFFFu)
            return 1;
    } catch (const std::exception&) { }
    return 0;
}

// ovda_product_gen: writes an ovda product file from a description given on
// the command line, optionally malformed, or a seed corpus of products.
//
//   ovda_product_gen [options] OUTPUT          OUTPUT "-" is standard output
//   ovda_product_gen --corpus DIR              sample, WARN and sectioned
//                                              products and every malformed
//                                              variant, one file each
//
// Header: --type CODE, --data-type CODE, --dims X,Y,Z, --config NAME,
//   --site NAME, --hardware NAME, --ingest Y,M,D,SECONDS,
//   --analysis Y,M,D,SECONDS, --radar PRF,PRF_MODE,WAVELENGTH,HALF_MODE
// WARN products (--type 12): --event-name NAME,
//   --input I,TYPE,NAME,THRESHOLD_X100,TIME_SEC (up to three),
//   --event LAT,LON,ALT,AREA,MAJOR,MINOR,AZIMUTH,MAX0,MAX1,MAX2,AVG0,AVG1,
//           AVG2,SCALE,LABEL (raw record integers; repeat per event; the
//           event count is set from the number of events)
// Data of section 0: --data HEX (replaces the event records).
// Extended sections: --section "key.path=value;key.path=value" and
//   --section-data HEX, paired in order; data.size is added.
// Malformed output: --malform NAME[:ARG] with NAME one of truncated,
//   total-zero, total-negative, total-beyond-file, total-huge,
//   ext-offset-before-header, ext-offset-beyond-file, section-size-negative,
//   section-size-missing, section-size-past-end, section-size-huge,
//   text-without-terminator, text-without-marker, section-text-garbage.

#include <boost/program_options.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ovda_product_gen.h"

namespace po = boost::program_options;
using namespace ozk::ovda::gen;

namespace {

// Each turn of the loop cuts one part and moves start past the separator, until no separator is
// left or maxParts - 1 parts are stored; the rest of the text is then the last part, separators
// included. "a,b,c" with maxParts 2 gives "a" and "b,c"; 0 means no limit. Empty parts are kept,
// so the result has at least one element even for empty text, and callers may read parts[0]
// unchecked.
std::vector<std::string> splitOn(const std::string& text, char sep, std::size_t maxParts = 0)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(sep, start);
        if (at == std::string::npos || (maxParts != 0 && parts.size() + 1 == maxParts)) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is octal 8.
long long number(const std::string& text)
{
    std::size_t used = 0;
    const long long v = std::stoll(text, &used, 0);
    // stoll stops at the first character it can't use and reports how many it read. "12.5" yields
    // 12 with used 2 of 4, so it is refused here instead of being cut to 12. Text without a
    // number, or one too large for long long, has already thrown inside stoll.
    if (used != text.size())
        throw std::invalid_argument("not a number: " + text);
    return v;
}

// The count must match exactly before anything is converted, so callers can index the result up to
// count - 1 without a check of their own.
std::vector<long long> numbers(const std::string& text, std::size_t count)
{
    const auto parts = splitOn(text, ',');
    if (parts.size() != count)
        throw std::invalid_argument("expected " + std::to_string(count) + " values: " + text);
    std::vector<long long> out;
    for (const auto& p : parts)
        out.push_back(number(p));
    return out;
}

Bytes hexBytes(const std::string& hex)
{
    // An even length guarantees that each substr below yields a full pair; "0aff" becomes the two
    // bytes 0x0a and 0xff, and empty text gives no bytes.
    if (hex.size() % 2 != 0)
        throw std::invalid_argument("odd number of hex digits");
    Bytes out;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

EventRecord eventFrom(const std::string& text)
{
    // The limit of 15 leaves everything after the fourteenth comma in the label, so a label may
    // itself contain commas.
    const auto parts = splitOn(text, ',', 15);
    if (parts.size() != 15)
        throw std::invalid_argument("an event needs 15 fields: " + text);
    EventRecord e;
    // The pointers stand in the order of the command-line fields, so entry i receives parts[i].
    // Changing the order here changes the meaning of every --event argument.
    std::int32_t* fields[] = {&e.latitude,         &e.longitude,     &e.altitude,         &e.area,
                              &e.ellipse_major,    &e.ellipse_minor, &e.ellipse_azimuth,  &e.input_max[0],
                              &e.input_max[1],     &e.input_max[2],  &e.input_average[0], &e.input_average[1],
                              &e.input_average[2], &e.input_scale};
    // Values are parsed as 64 bits and then narrowed, so a binary angle can be given as unsigned
    // hex: 0xC0000000 is stored as -1073741824 on two's-complement targets, which is -90 degrees.
    for (std::size_t i = 0; i < 14; ++i)
        *fields[i] = static_cast<std::int32_t>(number(parts[i]));
    e.label = parts[14];
    return e;
}

Properties propertiesFrom(const std::string& text)
{
    Properties props;
    // Without this return, splitOn would hand back one empty item, which the '=' check below would
    // refuse; empty text has to mean a section without properties.
    if (text.empty())
        return props;
    for (const auto& item : splitOn(text, ';')) {
        // The first '=' ends the key, so a value may contain more of them: "a=b=c" gives key "a"
        // and value "b=c". A trailing ';' leaves an empty item, which throws.
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos)
            throw std::invalid_argument("section property without '=': " + item);
        props.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    }
    return props;
}

void writeFile(const std::string& path, const Bytes& bytes)
{
    if (path == "-") {
        std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return;
    }
    // Binary mode keeps product bytes that equal a newline from being translated on platforms that
    // do so. The directory must already exist, because ofstream creates only the file.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open sets the fail bit and turns the write into a no-op, so this one test after the
    // write covers both.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// Builds the products in memory and writes one file each, replacing files of the same name. The
// first failed write throws, which ends the run and leaves the files written so far.
void writeCorpus(const std::string& dir)
{
    EventRecord e;
    // Raw record integers: as binary angles these are about 60 and 15 degrees, the altitude 250
    // stands for 2.5 and the area 3 for 30000 in the units of the event record.
    e.latitude = 0x2AAAAAAA;
    e.longitude = 0x0AAAAAAA;
    e.altitude = 250;
    e.area = 3;
    e.label = "cell";
    const ProductImage warn = warnProduct({e, e});

    ProductImage sectioned = sampleProduct();
    sectioned.sections.push_back(
        section({{"category", "Scalar"}, {"data.type", "Z"}, {"data.bits", "8"}}, Bytes{1, 2, 3, 4}));
    // The parentheses matter: this is 16 bytes of value 7, enough for two 64-bit values, while
    // braces would make a list of the two bytes 16 and 7.
    sectioned.sections.push_back(section({{"data.bits", "64"}}, Bytes(16, 7)));

    writeFile(dir + "/sample.ovda", productBytes(sampleProduct()));
    writeFile(dir + "/warn.ovda", productBytes(warn));
    writeFile(dir + "/sectioned.ovda", productBytes(sectioned));
    // The variants start from the sectioned product, so those that concern extended sections have
    // sections to act on. The malformation's name becomes the file name, and 700 is passed for
    // Truncated, 5 for the others.
    for (const auto& m : malformationNames()) {
        const std::int64_t arg = m.first == Malformation::Truncated ? 700 : 5;
        writeFile(dir + "/" + m.second + ".ovda", malformed(sectioned, m.first, arg));
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Options with a vector value collect their repeats in command-line order; repeating one of
    // the others is a parse error.
    po::options_description options("ovda_product_gen options");
    options.add_options()("help", "print the options")("corpus", po::value<std::string>(),
                                                       "write a seed corpus into this directory")(
        "type", po::value<int>()->default_value(36), "product-type code")("data-type", po::value<int>(),
                                                                          "data-type code")(
        "dims", po::value<std::string>(), "X,Y,Z grid sizes")("config", po::value<std::string>(),
                                                              "configuration name")(
        "site", po::value<std::string>(), "site name")("hardware", po::value<std::string>(), "hardware name")(
        "ingest", po::value<std::string>(), "ingest time Y,M,D,SECONDS")("analysis", po::value<std::string>(),
                                                                         "analysis time Y,M,D,SECONDS")(
        "radar", po::value<std::string>(),
        "PRF,PRF_MODE,WAVELENGTH,HALF_MODE")("event-name", po::value<std::string>(), "WARN event name")(
        "input", po::value<std::vector<std::string>>(), "WARN input I,TYPE,NAME,THRESHOLD_X100,TIME_SEC")(
        "event", po::value<std::vector<std::string>>(),
        "WARN event record (15 fields)")("data", po::value<std::string>(), "section-0 data as hex")(
        "section", po::value<std::vector<std::string>>(), "extended section properties")(
        "section-data", po::value<std::vector<std::string>>(), "extended section data as hex")(
        "malform", po::value<std::string>(), "malformation NAME[:ARG]")("output", po::value<std::string>(),
                                                                        "output file, - for standard output");
    po::positional_options_description positional;
    // Just one positional argument is accepted; a second one makes the parser throw.
    positional.add("output", 1);

    // Parser errors, failed conversions and write errors all derive from std::exception, so each
    // ends in the handler below with one line on standard error and status 1.
    try {
        po::variables_map vm;
        po::store(po::command_line_parser(argc, argv).options(options).positional(positional).run(), vm);
        po::notify(vm);
        if (vm.count("help")) {
            std::cout << options << '\n';
            return 0;
        }
        // Tested before the output check because a corpus run needs no OUTPUT; the product options
        // have no effect on it.
        if (vm.count("corpus")) {
            writeCorpus(vm["corpus"].as<std::string>());
            return 0;
        }
        if (!vm.count("output")) {
            std::cerr << "ovda_product_gen: no output file\n" << options << '\n';
            return 1;
        }

        // Each option below overwrites its own part of this image, and a part whose option is
        // absent keeps the value that ProductImage starts with.
        ProductImage p;
        // Can be read without a count check because the option has a default, 36.
        p.header.productType(static_cast<std::uint16_t>(vm["type"].as<int>()));
        if (vm.count("data-type"))
            p.header.dataType(static_cast<std::uint16_t>(vm["data-type"].as<int>()));
        if (vm.count("dims")) {
            const auto d = numbers(vm["dims"].as<std::string>(), 3);
            p.header.dims(static_cast<std::int32_t>(d[0]), static_cast<std::int32_t>(d[1]),
                          static_cast<std::int32_t>(d[2]));
        }
        if (vm.count("config"))
            p.header.configName(vm["config"].as<std::string>());
        if (vm.count("site"))
            p.header.siteName(vm["site"].as<std::string>());
        if (vm.count("hardware"))
            p.header.hardwareName(vm["hardware"].as<std::string>());
        // Both times have the same four-number form, so one loop parses them and only the header
        // call differs.
        for (const char* key : {"ingest", "analysis"}) {
            if (!vm.count(key))
                continue;
            const auto t = numbers(vm[key].as<std::string>(), 4);
            // The conversion to std::string makes this compare characters; comparing key with the
            // literal directly would compare pointers.
            if (std::string(key) == "ingest")
                p.header.ingestTime(int(t[0]), int(t[1]), int(t[2]), static_cast<std::uint32_t>(t[3]));
            else
                p.header.analysisTime(int(t[0]), int(t[1]), int(t[2]), static_cast<std::uint32_t>(t[3]));
        }
        if (vm.count("radar")) {
            const auto r = numbers(vm["radar"].as<std::string>(), 4);
            p.header.radar(static_cast<std::int32_t>(r[0]), static_cast<std::uint16_t>(r[1]),
                           static_cast<std::int32_t>(r[2]), static_cast<std::uint16_t>(r[3]));
        }
        if (vm.count("event-name"))
            p.header.eventName(vm["event-name"].as<std::string>());
        if (vm.count("input")) {
            for (const auto& text : vm["input"].as<std::vector<std::string>>()) {
                // No part limit here, unlike for events: a comma inside the name makes six parts
                // and is refused. The threshold is given in whole hundredths, so 12.5 is written
                // as 1250.
                const auto parts = splitOn(text, ',');
                if (parts.size() != 5)
                    throw std::invalid_argument("an input needs 5 fields: " + text);
                p.header.warnInput(
                    static_cast<int>(number(parts[0])), static_cast<std::uint8_t>(number(parts[1])), parts[2],
                    static_cast<std::int32_t>(number(parts[3])), static_cast<std::int16_t>(number(parts[4])));
            }
        }
        if (vm.count("event")) {
            std::vector<EventRecord> events;
            for (const auto& text : vm["event"].as<std::vector<std::string>>())
                events.push_back(eventFrom(text));
            p.data0 = eventRecords(events);
            // Records and count come from the same vector, so they agree; readWarnEvents refuses
            // data that are not exactly count x 300 bytes.
            p.header.eventCount(static_cast<std::int16_t>(events.size()));
        }
        // Must follow the event block, since it overwrites the records stored there. The event
        // count set from --event stays as it is.
        if (vm.count("data"))
            p.data0 = hexBytes(vm["data"].as<std::string>());
        if (vm.count("section")) {
            const auto texts = vm["section"].as<std::vector<std::string>>();
            std::vector<std::string> datas;
            if (vm.count("section-data"))
                datas = vm["section-data"].as<std::vector<std::string>>();
            // Pairs by position: with two --section and one --section-data, the second section
            // gets empty data. Data values beyond the last section are not used.
            for (std::size_t i = 0; i < texts.size(); ++i)
                p.sections.push_back(
                    section(propertiesFrom(texts[i]), i < datas.size() ? hexBytes(datas[i]) : Bytes()));
        }

        Bytes bytes;
        if (vm.count("malform")) {
            // Splits at the first ':' only, so "truncated:700" gives the name and the argument
            // 700; without a ':' the argument is 0.
            const auto parts = splitOn(vm["malform"].as<std::string>(), ':', 2);
            bool found = false;
            for (const auto& m : malformationNames()) {
                if (m.second != parts[0])
                    continue;
                bytes = malformed(p, m.first, parts.size() > 1 ? number(parts[1]) : 0);
                found = true;
            }
            // The flag is needed because an unknown name would otherwise leave bytes empty and
            // write an empty file.
            if (!found)
                throw std::invalid_argument("unknown malformation: " + parts[0]);
        } else {
            bytes = productBytes(p);
        }
        // Comes last so that a bad option or unknown malformation throws before an existing output
        // file is opened and truncated.
        writeFile(vm["output"].as<std::string>(), bytes);
    } catch (const std::exception& e) {
        std::cerr << "ovda_product_gen: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

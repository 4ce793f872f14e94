/*
 * Assembles product files in memory from a description, and variants of them with one chosen
 * defect. A header image is patched at fixed byte offsets through chained setters; events and INI
 * properties are turned into bytes and text; productBytes then joins header, data and sections and
 * fills in the sizes known only at the end. malformed works on both sides of that step: it edits a
 * section's description before assembly, or overwrites finished bytes after it. Numbers are copied
 * in the host's byte order.
 */
#include "ovda_product_gen.h"

#include <algorithm>
#include <stdexcept>

namespace ozk {
namespace ovda {
namespace gen {

std::size_t headerSizeFor(std::uint16_t productType)
{
    switch (productType) {
    case 6:
    case 12:
    case 21:
    case 29: return 1664;
    case 15: return 12288;
    default: return 640;
    }
}

// The bytes have to exist before put writes to them, so the image starts at 640 and productType,
// called last, grows it if needed. The total of 640 at byte 4 is provisional: productBytes
// replaces it.
HeaderImage::HeaderImage(std::uint16_t type) : m_bytes(640, 0)
{
    put<std::int16_t>(0, 27).put<std::int16_t>(2, 8).put<std::int32_t>(4, 640);
    put<std::int16_t>(8, 0).put<std::int16_t>(10, 1);
    put<std::int16_t>(12, 26).put<std::int16_t>(14, 6).put<std::int32_t>(16, 320);
    put<std::int16_t>(20, 0).put<std::int16_t>(22, 1);
    text(74, "DEFAULT", 12).text(86, "DEFAULT", 12);
    text(332, "Unknown", 16).text(406, "Unknown", 16).text(422, "Unknown", 16);
    // Copied without blank padding, unlike the text fields: the bytes after the four characters
    // stay zero.
    std::memcpy(m_bytes.data() + 348, "8.13", 4);
    std::memcpy(m_bytes.data() + 356, "8.13", 4);
    text(466, "", 12);
    put<std::int32_t>(452, 500).put<std::int32_t>(480, 500).put<std::int16_t>(502, 1);
    productType(type);
}

// A longer value is cut at width. The caller must keep offset + width within the current header
// size, as nothing here checks it.
HeaderImage& HeaderImage::text(std::size_t offset, const std::string& value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        m_bytes[offset + i] = i < value.size() ? value[i] : ' ';
    return *this;
}

HeaderImage& HeaderImage::productType(std::uint16_t type)
{
    // Bytes below the new size keep their values, but going from type 12 to type 1 cuts 1664 bytes
    // to 640. Set the type before any field beyond byte 640.
    m_bytes.resize(headerSizeFor(type), 0);
    return put<std::uint16_t>(24, type);
}

HeaderImage& HeaderImage::dims(std::int32_t x, std::int32_t y, std::int32_t z)
{
    return put<std::int32_t>(112, x).put<std::int32_t>(116, y).put<std::int32_t>(120, z);
}

namespace {
// Seconds count from midnight. For the ingest time at 44 they fill bytes 44 to 47, and year, month
// and day stand at 50, 52 and 54; the two bytes between are not touched.
void putTime(HeaderImage& h, std::size_t offset, int year, int month, int day, std::uint32_t seconds)
{
    h.put<std::uint32_t>(offset, seconds)
        .put<std::uint16_t>(offset + 6, static_cast<std::uint16_t>(year))
        .put<std::uint16_t>(offset + 8, static_cast<std::uint16_t>(month))
        .put<std::uint16_t>(offset + 10, static_cast<std::uint16_t>(day));
}
} // namespace

HeaderImage& HeaderImage::ingestTime(int year, int month, int day, std::uint32_t seconds)
{
    putTime(*this, 44, year, month, day, seconds);
    return *this;
}

HeaderImage& HeaderImage::analysisTime(int year, int month, int day, std::uint32_t seconds)
{
    putTime(*this, 32, year, month, day, seconds);
    return *this;
}

HeaderImage& HeaderImage::radar(std::int32_t prf, std::uint16_t prfMode, std::int32_t wavelength,
                                std::uint16_t halfMode)
{
    return put<std::int32_t>(452, prf)
        .put<std::uint16_t>(462, prfMode)
        .put<std::int32_t>(480, wavelength)
        .put<std::uint16_t>(504, halfMode);
}

HeaderImage& HeaderImage::warnInput(int i, std::uint8_t productType, const std::string& name,
                                    std::int32_t thresholdTimes100, std::int16_t timeSec)
{
    // The arrays adjoin, so the index has to be checked: index 2 puts its threshold at 188, while
    // index 3 would land on 192, the first time field.
    if (i < 0 || i > 2)
        throw std::invalid_argument("WARN input index must be 0, 1 or 2");
    put<std::int32_t>(180 + 4 * i, thresholdTimes100);
    put<std::int16_t>(192 + 2 * i, timeSec);
    text(212 + 12 * i, name, 12);
    return put<std::uint8_t>(248 + i, productType);
}

Bytes eventRecords(const std::vector<EventRecord>& events)
{
    // Starting from zeros leaves the bytes at 12, 32 and 64, which no field below writes, at zero.
    Bytes out(events.size() * EVENT_RECORD_SIZE, 0);
    for (std::size_t e = 0; e < events.size(); ++e) {
        const EventRecord& r = events[e];
        char* p = out.data() + e * EVENT_RECORD_SIZE;
        auto put = [p](std::size_t offset, std::int32_t v) { std::memcpy(p + offset, &v, 4); };
        put(0, r.latitude);
        put(4, r.longitude);
        put(8, r.altitude);
        put(16, r.area);
        put(20, r.ellipse_major);
        put(24, r.ellipse_minor);
        put(28, r.ellipse_azimuth);
        for (int i = 0; i < 3; ++i) {
            put(36 + 4 * i, r.input_max[i]);
            put(48 + 4 * i, r.input_average[i]);
        }
        put(60, r.input_scale);
        // The label's 232 bytes from 68 end exactly at 300, so the limit keeps a long label out of
        // the next record.
        std::memcpy(p + 68, r.label.data(), std::min<std::size_t>(r.label.size(), 232));
    }
    return out;
}

// Top-level lines are gathered apart and put first, because a line after a [group] heading would
// belong to that group. Values are written as they are, so a line break inside one would start a
// new line.
std::string iniText(const Properties& properties)
{
    std::string top;
    std::vector<std::pair<std::string, std::string>> groups; // name, lines
    for (const auto& kv : properties) {
        // Only the first dot splits: "a.b.c=1" becomes the line "b.c=1" in group "a".
        const std::size_t dot = kv.first.find('.');
        if (dot == std::string::npos) {
            top += kv.first + "=" + kv.second + "\n";
            continue;
        }
        const std::string group = kv.first.substr(0, dot);
        const std::string line = kv.first.substr(dot + 1) + "=" + kv.second + "\n";
        // The search joins keys of one group even when others stand between them, and the vector
        // keeps the order of first appearance that a sorted map would lose.
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == group; });
        if (it == groups.end())
            groups.emplace_back(group, line);
        else
            it->second += line;
    }
    for (const auto& g : groups)
        top += "[" + g.first + "]\n" + g.second;
    return top;
}

SectionImage section(Properties properties, const Bytes& data)
{
    // The list is a copy, so the caller's stays unchanged. If it already has "data" keys, the size
    // line joins their group.
    properties.emplace_back("data.size", std::to_string(data.size()));
    SectionImage s;
    s.text = iniText(properties);
    s.data = data;
    return s;
}

namespace {

void append(Bytes& out, const SectionImage& s)
{
    // The order is the file's layout: text, terminator, padding, marker, data. A negative marker
    // writes no byte at all.
    out.insert(out.end(), s.text.begin(), s.text.end());
    if (s.terminator)
        out.push_back('\0');
    out.insert(out.end(), s.padding, '\0');
    if (s.marker >= 0)
        out.push_back(static_cast<char>(s.marker));
    out.insert(out.end(), s.data.begin(), s.data.end());
}

} // namespace

Bytes productBytes(const ProductImage& product)
{
    // The sizes are known only once everything is appended, so a copy of the header is patched
    // afterwards and laid over the front of the output. Its length does not change, so nothing
    // behind it moves. With 640 header bytes and 4 data bytes, the first section starts at 644.
    HeaderImage header = product.header;
    const std::size_t extended = header.size() + product.data0.size();
    Bytes out = header.bytes();
    out.insert(out.end(), product.data0.begin(), product.data0.end());
    for (const auto& s : product.sections)
        append(out, s);
    header.totalSize(static_cast<std::int32_t>(out.size()));
    header.extendedOffset(product.sections.empty() ? 0u : static_cast<std::uint32_t>(extended));
    std::copy(header.bytes().begin(), header.bytes().end(), out.begin());
    return out;
}

ProductImage warnProduct(const std::vector<EventRecord>& events)
{
    ProductImage p;
    // The type comes first, so the header has its 1664 bytes before the fields are set. Two events
    // give 1664 + 600 = 2264 bytes.
    p.header.productType(12)
        .configName("WARNCFG")
        .siteName("TESTSITE")
        .hardwareName("TESTHW")
        .ingestTime(2017, 5, 9, 12 * 3600 + 34 * 60 + 56)
        .analysisTime(2017, 5, 9, 12 * 3600 + 30 * 60)
        .eventName("STORM")
        .eventCount(static_cast<std::int16_t>(events.size()));
    p.data0 = eventRecords(events);
    return p;
}

ProductImage sampleProduct()
{
    // There are no sections yet; a caller has to add one before asking malformed for a section
    // variant.
    ProductImage p;
    p.header.productType(36).configName("TEST").dataType(32).dims(2, 2, 0);
    p.data0 = {static_cast<char>(0xDE), static_cast<char>(0xAD), static_cast<char>(0xBE),
               static_cast<char>(0xEF)};
    return p;
}

const std::vector<std::pair<Malformation, std::string>>& malformationNames()
{
    // Built once, on the first call, and returned by reference. A new enumerator needs its own
    // entry here.
    static const std::vector<std::pair<Malformation, std::string>> names = {
        {Malformation::Truncated, "truncated"},
        {Malformation::TotalZero, "total-zero"},
        {Malformation::TotalNegative, "total-negative"},
        {Malformation::TotalBeyondFile, "total-beyond-file"},
        {Malformation::TotalHuge, "total-huge"},
        {Malformation::ExtOffsetBeforeHeader, "ext-offset-before-header"},
        {Malformation::ExtOffsetBeyondFile, "ext-offset-beyond-file"},
        {Malformation::SectionSizeNegative, "section-size-negative"},
        {Malformation::SectionSizeMissing, "section-size-missing"},
        {Malformation::SectionSizePastEnd, "section-size-past-end"},
        {Malformation::SectionSizeHuge, "section-size-huge"},
        {Malformation::TextWithoutTerminator, "text-without-terminator"},
        {Malformation::TextWithoutMarker, "text-without-marker"},
        {Malformation::SectionTextGarbage, "section-text-garbage"},
    };
    return names;
}

namespace {

// Replaces the section's data.size line by line (or removes it).
void replaceSizeLine(SectionImage& s, const std::string& line)
{
    const std::size_t group = s.text.find("[data]\n");
    if (group == std::string::npos)
        throw std::invalid_argument("section has no data.size");
    const std::size_t groupEnd = std::min(s.text.find("\n[", group + 1), s.text.size());
    // This is the line break that ends "[data]", so "\nsize=" also matches a size that is the
    // group's first line. In "[data]\nsize=4\n" it is position 6. The match must start at a line
    // break, so a key merely ending in "size" is passed over.
    std::size_t at = group + 6;
    while (at < groupEnd && s.text.compare(at, 6, "\nsize=") != 0)
        at = s.text.find('\n', at + 1);
    if (at >= groupEnd)
        throw std::invalid_argument("section has no data.size");
    const std::size_t end = s.text.find('\n', at + 1);
    // The replaced stretch includes the line's own break, so the new text has to bring one, and an
    // empty text removes the line whole.
    s.text.replace(at + 1, end - at, line);
}

} // namespace

Bytes malformed(const ProductImage& product, Malformation kind, std::int64_t arg)
{
    ProductImage p = product;
    // Relies on the order of the enum: SectionSizeNegative and all enumerators after it need a
    // section.
    const bool needsSection = kind >= Malformation::SectionSizeNegative;
    if (needsSection && p.sections.empty())
        throw std::invalid_argument("this malformation needs an extended section");
    // Section variants change the description, so productBytes still computes a total and offset
    // that match the altered bytes.
    switch (kind) {
    case Malformation::SectionSizeNegative:
        replaceSizeLine(p.sections[0], "size=-" + std::to_string(arg < 1 ? 1 : arg) + "\n");
        break;
    case Malformation::SectionSizeMissing: replaceSizeLine(p.sections[0], ""); break;
    case Malformation::SectionSizePastEnd:
        // Four data bytes and arg 0 give "size=5". If more sections follow, arg must be at least
        // their length for the size to pass the file's end.
        replaceSizeLine(p.sections[0],
                        "size=" + std::to_string(p.sections[0].data.size() + 1 + (arg < 0 ? 0 : arg)) + "\n");
        break;
    case Malformation::SectionSizeHuge: replaceSizeLine(p.sections[0], "size=18446744073709551615\n"); break;
    case Malformation::TextWithoutTerminator:
        // Later sections, padding, marker and data all go, since a zero byte in any of them could
        // end the text.
        p.sections.resize(1);
        p.sections[0].terminator = false;
        p.sections[0].padding = 0;
        p.sections[0].marker = -1;
        p.sections[0].data.clear();
        break;
    case Malformation::TextWithoutMarker: p.sections[0].marker = 0x7F; break;
    case Malformation::SectionTextGarbage: p.sections[0].text = "[data\nno equals sign\n"; break;
    default: break;
    }

    Bytes out = productBytes(p);
    auto putTotal = [&out](std::int32_t v) { std::memcpy(out.data() + 4, &v, 4); };
    auto putExt = [&out](std::uint32_t v) { std::memcpy(out.data() + 632, &v, 4); };
    // These variants have to wait until now: productBytes would overwrite a total or offset set
    // earlier. Bytes 4 and 632 are the ones totalSize and extendedOffset write.
    switch (kind) {
    case Malformation::Truncated:
        // Cuts but never lengthens: an arg beyond the size leaves the file whole, and a negative
        // arg or the default 0 empties it.
        out.resize(std::min<std::size_t>(out.size(), static_cast<std::size_t>(arg < 0 ? 0 : arg)));
        break;
    case Malformation::TotalZero: putTotal(0); break;
    case Malformation::TotalNegative: putTotal(static_cast<std::int32_t>(-(arg < 1 ? 1 : arg))); break;
    case Malformation::TotalBeyondFile:
        putTotal(static_cast<std::int32_t>(out.size() + static_cast<std::size_t>(arg < 1 ? 1 : arg)));
        break;
    case Malformation::TotalHuge: putTotal(0x7FFFFFFF); break;
    // Apart from the minimum of 1, arg is stored as given, so the caller must keep it below the
    // header size.
    case Malformation::ExtOffsetBeforeHeader: putExt(static_cast<std::uint32_t>(arg < 1 ? 1 : arg)); break;
    case Malformation::ExtOffsetBeyondFile: putExt(static_cast<std::uint32_t>(out.size() + 100)); break;
    default: break;
    }
    return out;
}

} // namespace gen
} // namespace ovda
} // namespace ozk

/*
 * Reads and writes a whole product: header, main data, then optional extended sections, each made
 * of property text, a zero terminator, zero padding, a marker byte and data. The store holds the
 * header and the list of sections, where section 0 is the main data and its properties mirror the
 * header. Callers edit those properties, and write() and getOvdaHeader() carry them back into the
 * header bytes. Reading throws when the header or main data is damaged, but a damaged extended
 * section merely ends the reading and sets a flag. Both directions need a stream that can seek.
 */
#include "ozk/ovda/ovda_product.h"

#include <cstdint>
#include <istream>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ozk/ovda/ovda_header_mapping.h"
#include "ozk/ovda/ovda_keys.h"
#include "section_text.h"

namespace ozk {
namespace ovda {

namespace pt = boost::property_tree;

namespace {

// Also serves as the padding byte, so section text cannot contain a zero.
constexpr char TEXT_TERMINATOR = '\0';
constexpr unsigned char DATA_MARKER = 0xFF;
constexpr std::int64_t MIN_PADDED_ELEMENT = 2;
constexpr std::int64_t MAX_PADDED_ELEMENT = 64;

// Length of the stream from its current position, or -1 when the stream
// cannot seek.
std::int64_t remainingLength(std::istream& is)
{
    const std::istream::pos_type here = is.tellg();
    if (here == std::istream::pos_type(-1))
        return -1;
    is.seekg(0, std::ios::end);
    const std::istream::pos_type end = is.tellg();
    // Returns to the starting position, so that measuring does not disturb the reads that follow.
    is.seekg(here);
    if (end == std::istream::pos_type(-1) || !is)
        return -1;
    return static_cast<std::int64_t>(end - here);
}

bool readBytes(std::istream& is, char* dst, std::size_t count)
{
    // An empty read succeeds without touching the stream or the destination, which may then be
    // null.
    if (count == 0)
        return true;
    is.read(dst, static_cast<std::streamsize>(count));
    return is && static_cast<std::size_t>(is.gcount()) == count;
}

// "data.size" as an unsigned decimal number.
bool dataSizeOf(const pt::ptree& props, std::uint64_t& size)
{
    const boost::optional<std::string> text = props.get_optional<std::string>(STP_I_SIZE);
    // The largest 64-bit value has 20 digits. The limit still admits numbers that are too big,
    // such as twenty nines, which the overflow checks below reject.
    if (!text || text->empty() || text->size() > 20)
        return false;
    std::uint64_t value = 0;
    for (char c : *text) {
        // Signs, blanks and any other non-digit make the whole value invalid; "12a" is not read as
        // 12.
        if (c < '0' || c > '9')
            return false;
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, static_cast<unsigned>(c - '0'), &value))
            return false;
    }
    size = value;
    return true;
}

// Reads the extended sections between positions [pos, total) of the product.
void readExtendedSections(std::istream& is, ProductStore& store, std::int64_t pos, std::int64_t total)
{
    std::vector<ProductSection>& sections = store.sections;
    // Removes just the section being parsed; those completed earlier stay. Each caller returns at
    // once, because the start of a next section is unknown and the reference to the removed one is
    // dead.
    const auto dropSection = [&store]() {
        store.sections.pop_back();
        store.extendedDataDropped = true;
    };
    std::string text;
    text.reserve(static_cast<std::size_t>(total - pos));
    while (pos < total) {
        sections.emplace_back();
        ProductSection& section = sections.back();

        // Text up to its terminator, within the product.
        text.clear();
        bool terminated = false;
        char c;
        // The limit is tested before get(), so no byte past the end of the product is consumed.
        while (pos < total && is.get(c)) {
            ++pos;
            if (c == TEXT_TERMINATOR) {
                terminated = true;
                break;
            }
            text.push_back(c);
        }
        if (!terminated) {
            dropSection();
            return;
        }
        parseSectionText(text, section.properties);

        // Padding, then the marker.
        bool marked = false;
        // Skips any number of zeros, including none, so the reader need not know the writer's
        // alignment. The first non-zero byte must be the marker.
        while (pos < total && is.get(c)) {
            ++pos;
            if (c != TEXT_TERMINATOR) {
                marked = static_cast<unsigned char>(c) == DATA_MARKER;
                break;
            }
        }
        std::uint64_t size = 0;
        // The size is checked against what is left before memory is allocated: at position 900 of
        // 1000, a size of 101 drops the section.
        if (!marked || !dataSizeOf(section.properties, size) ||
            size > static_cast<std::uint64_t>(total - pos)) {
            dropSection();
            return;
        }
        section.setSize(static_cast<std::size_t>(size));
        if (!readBytes(is, section.data, section.size)) {
            dropSection();
            return;
        }
        // Keeps the hand-kept position in step with the stream, so the loop ends exactly at the
        // product's end.
        pos += static_cast<std::int64_t>(size);
    }
}

void writeBytes(std::ostream& os, const char* bytes, std::size_t count)
{
    if (count != 0)
        os.write(bytes, static_cast<std::streamsize>(count));
}

// NaN matches NaN here, unlike with ==, so NaN can itself serve as a marker value. Other values
// must be exactly equal, with no tolerance.
bool compair_double(double stored, double value)
{
    if (stored != stored)
        return value != value;
    return stored == value;
}

} // namespace

Product::Product() : store(new ProductStore) { }

Product::Product(std::istream& is) : store(new ProductStore)
{
    read(is);
}

Product::~Product() = default;

std::istream& Product::read(std::istream& is)
{
    store->reset();
    // Measured before the header is consumed, so that it counts from the product's start, as the
    // header's total size does.
    const std::int64_t length = remainingLength(is);
    if (length < 0)
        throw std::runtime_error("ovda product: stream cannot report its length");
    Header& header = store->header;
    header.read(is);
    const auto headerSize = static_cast<std::int64_t>(header.size());
    if (!is || length < headerSize)
        throw std::runtime_error("ovda product: header cut short");

    // The cast brings back the sign of the stored field, so a negative total fails the header-size
    // test below instead of looking huge.
    const std::int64_t total = static_cast<std::int32_t>(header.getTotalSize());
    std::int64_t extended = static_cast<std::int64_t>(header.getExtendedHeaderOffset());

    // The store is filled before the sizes are checked, so if a check below throws, the header and
    // its properties remain in it.
    ovda_header2properties(store->sections[0].properties, header);
    store->correct_storage();

    // An offset of 0 means no extended sections, and one past the end is treated alike: with a
    // total of 5000 and an offset of 6000, the main data runs to 5000.
    if (extended == 0 || extended > total)
        extended = total;
    if (total < headerSize)
        throw std::runtime_error("ovda product: total size smaller than the header");
    if (total > length)
        throw std::runtime_error("ovda product: total size beyond the end of the stream");
    if (extended < headerSize)
        throw std::runtime_error("ovda product: extended-header offset inside the header");

    ProductSection& main = store->sections[0];
    // Cannot go negative, thanks to the check just above. The length comes from the header's
    // offsets, not from the size property.
    main.setSize(static_cast<std::size_t>(extended - headerSize));
    if (!readBytes(is, main.data, main.size))
        throw std::runtime_error("ovda product: data cut short");

    if (extended < total)
        readExtendedSections(is, *store, extended, total);
    return is;
}

std::ostream& Product::write(std::ostream& os)
{
    // Every extended section's text first: nothing is written when one of
    // them cannot be.
    std::vector<std::string> texts;
    for (std::size_t i = 1; i < store->sections.size(); ++i) {
        ProductSection& section = store->sections[i];
        // The reader relies on this number to find the end of the data, so it is refreshed from
        // the real size before the text is made.
        section.properties.put(STP_I_SIZE, static_cast<std::uint64_t>(section.size));
        texts.push_back(sectionText(section.properties));
    }

    Header& header = store->header;
    ProductSection& main = store->sections[0];
    // Must precede the use of header.size() below, since the properties may change the product
    // type and with it the header's length.
    properties2ovda_header(header, main.properties);
    // The total is not known yet; 0 holds its place until the header is written a second time.
    header.setTotalSize(0);
    header.setExtendedHeaderOffset(store->sections.size() > 1 ? header.size() + main.size : 0);

    const std::ostream::pos_type start = os.tellp();
    header.write(os);
    writeBytes(os, main.data, main.size);
    for (std::size_t i = 1; i < store->sections.size(); ++i) {
        const ProductSection& section = store->sections[i];
        os << texts[i - 1];
        os.put(TEXT_TERMINATOR);
        const boost::optional<int> bits = section.properties.get_optional<int>(STP_I_BITS);
        const std::int64_t element = bits ? *bits / 8 : 0;
        // Pads so that the data after the marker starts at a multiple of the element size, in
        // stream positions. With 32 bits the element is 4 bytes: at position 1001 two zeros are
        // added, the marker lands on 1003 and the data begins at 1004. Single bytes and sizes
        // above the limit get no padding.
        if (element >= MIN_PADDED_ELEMENT && element <= MAX_PADDED_ELEMENT) {
            std::int64_t next = static_cast<std::int64_t>(os.tellp());
            // A stream that cannot report its position gives -1, which skips the padding.
            while (next >= 0 && (next + 1) % element != 0) {
                os.put(TEXT_TERMINATOR);
                ++next;
            }
        }
        os.put(static_cast<char>(DATA_MARKER));
        writeBytes(os, section.data, section.size);
    }
    const std::ostream::pos_type end = os.tellp();
    const std::int64_t total = static_cast<std::int64_t>(end - start);
    // The total size field is a signed 32-bit number. The length is known only after writing, so
    // the bytes are already in the stream when this throws.
    if (total > std::numeric_limits<std::int32_t>::max())
        throw std::runtime_error("ovda product: product too large for its total size field");
    header.setTotalSize(static_cast<std::size_t>(total));
    // The header goes over the first copy, which has the same length, this time with the final
    // total; the position then moves to the stream's end.
    os.seekp(start);
    header.write(os);
    os.seekp(0, std::ios::end);
    return os;
}

// Applies the main section's properties first, so the bytes reflect recent edits. The total size
// and extended offset are not recomputed here; write() does that.
const char* Product::getOvdaHeader() const
{
    properties2ovda_header(store->header, store->sections[0].properties);
    return store->header.get();
}

void Product::setOvdaHeader(const char* bytes, std::size_t len)
{
    // Input that the header refuses leaves it unchanged, and the properties are then refreshed
    // from the old header. The main data is not resized to match.
    store->header.set(bytes, len);
    ovda_header2properties(store->sections[0].properties, store->header);
}

// Returns the new section's index. Growing the vector may move the sections, so pointers from
// getProperties() must be fetched again.
std::size_t Product::addSection(std::size_t size)
{
    store->sections.emplace_back(size);
    return store->sections.size() - 1;
}

std::size_t Product::getSectionCount() const
{
    return store->sections.size();
}

void Product::resizeSection(std::size_t section, std::size_t size)
{
    if (section < store->sections.size())
        store->sections[section].setSize(size);
}

// Gives the live tree, or null for an index out of range. Edits to section 0 reach the header at
// the next write() or getOvdaHeader().
pt::ptree* Product::getProperties(std::size_t section)
{
    return section < store->sections.size() ? &store->sections[section].properties : nullptr;
}

const pt::ptree* Product::getProperties(std::size_t section) const
{
    return section < store->sections.size() ? &store->sections[section].properties : nullptr;
}

char* Product::getData(std::size_t section)
{
    return section < store->sections.size() ? store->sections[section].data : nullptr;
}

const char* Product::getData(std::size_t section) const
{
    return section < store->sections.size() ? store->sections[section].data : nullptr;
}

std::size_t Product::getDataSize(std::size_t section) const
{
    return section < store->sections.size() ? store->sections[section].size : 0;
}

// True after a read that gave up on a damaged extended section; the sections before it are still
// available.
bool Product::extendedDataDropped() const
{
    return store->extendedDataDropped;
}

double Product::data_threshold() const
{
    return store->threshold;
}

double Product::data_threshold(double value)
{
    store->threshold = value;
    return store->threshold;
}

double Product::data_noscan() const
{
    return store->noscan;
}

double Product::data_noscan(double value)
{
    store->noscan = value;
    return store->noscan;
}

bool Product::is_data_threshold(double value) const
{
    return compair_double(store->threshold, value);
}

bool Product::is_data_noscan(double value) const
{
    return compair_double(store->noscan, value);
}

} // namespace ovda
} // namespace ozk

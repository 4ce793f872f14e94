// Wire format of the generated schema classes: golden bytes, required fields,
// defaults and the payload-list envelope.
#include "lumra_raw_data.pb.h"
#include "pulse_definition.pb.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

namespace pb = ozk::pb;

// Builds the string byte by byte, so zero bytes are kept: bytes({0x18, 0x00}) has length 2, where
// a string made from a C literal would end at the zero.
std::string bytes(std::initializer_list<unsigned> values)
{
    std::string s;
    for (unsigned v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

std::string hex(const std::string& s)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned because a signed char from 0x80 upwards would be negative and
    // index before the start of digits. 0x96 becomes "96 ".
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

// The message is built and serialized when the loop calls serialize, not when the table is set up.
struct GoldenCase {
    const char* name;
    std::function<std::string()> serialize;
    std::string expected;
};

// Pins the encoding byte for byte. A tag is the field number times 8 plus the wire type: 0 for
// varint, 1 for eight fixed bytes, 2 for length-delimited. Fields that were not set do not appear,
// even if they have a default.
TEST(SchemaWire, GoldenBytes)
{
    const std::vector<GoldenCase> cases = {
        {"UUID with negative half is a zigzag varint",
         [] {
             // Zigzag maps 0, -1, 1, -2 to 0, 1, 2, 3, so -1 is written as 0x01 and 1 as 0x02. As
             // a plain int64 the -1 would take ten bytes.
             pb::UUID u;
             u.set_least_significant_bits(-1);
             u.set_most_significant_bits(1);
             return u.SerializeAsString();
         },
         bytes({0x08, 0x01, 0x10, 0x02})},
        {"Time",
         [] {
             // 150 needs two varint bytes: the low seven bits are 0x16, with the continuation bit
             // 0x96, and the remaining 1 follows as 0x01.
             pb::Time t;
             t.set_esec(150);
             t.set_usec(1);
             return t.SerializeAsString();
         },
         bytes({0x08, 0x96, 0x01, 0x10, 0x01})},
        {"DataBuffer with LZ4",
         [] {
             // LZ4 is number 2 in field 3, the size is field 4, and field 5 carries the length 2
             // before the two characters. The endian and type fields were not set and are absent.
             pb::DataBuffer b;
             b.set_compression(pb::DataBuffer::LZ4);
             b.set_uncompressed_size(4);
             b.set_data("ab");
             return b.SerializeAsString();
         },
         bytes({0x18, 0x02, 0x20, 0x04, 0x2a, 0x02, 'a', 'b'})},
        {"Payload of a WARN product",
         [] {
             // The type PRODUCT is 17 (0x11), and the product member has field number 17 as well:
             // 17 * 8 + 2 = 138, which as a varint is 0x8a 0x01. The inner message is two bytes
             // long and sets type to WARN, 12.
             pb::Payload p;
             p.set_type(pb::Payload::PRODUCT);
             p.mutable_product()->set_type(pb::Product::WARN);
             return p.SerializeAsString();
         },
         bytes({0x08, 0x11, 0x8a, 0x01, 0x02, 0x08, 0x0c})},
        {"Event with doubles and a label",
         [] {
             // Doubles are IEEE 754 values with the lowest byte first, so 1.0 ends in 0xf0 0x3f
             // and -2.0 in 0xc0. The tag 0x5a is field 11, length-delimited.
             pb::Event e;
             e.set_latitude(1.0);
             e.set_longitude(-2.0);
             e.set_text_label("a");
             return e.SerializeAsString();
         },
         bytes({0x09, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f, 0x11, 0, 0, 0, 0, 0, 0, 0, 0xc0, 0x5a, 0x01, 'a'})},
        {"negative int32 takes ten bytes",
         [] {
             // An int32 is sign-extended to 64 bits before it is encoded, and 64 bits at seven per
             // byte take ten bytes. The value equals the default of index, yet it is written
             // because it was set.
             pb::SweepHeader h;
             h.set_index(-1);
             return h.SerializeAsString();
         },
         bytes({0x28, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
        {"repeated double is unpacked",
         [] {
             // Each element has its own tag 0x09, 18 bytes in total. Packed, there would be a
             // single tag 0x0a, the length 0x10 and then 16 bytes of values.
             pb::ProductPpiInfo i;
             i.add_elevation(0.0);
             i.add_elevation(0.0);
             return i.SerializeAsString();
         },
         bytes({0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0x09, 0, 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const GoldenCase& c : cases) {
        // Compared as hex so that a failure shows the differing bytes instead of unprintable
        // characters.
        EXPECT_EQ(hex(c.serialize()), hex(c.expected)) << c.name;
    }
}

// INT64_MIN is the extreme of the zigzag mapping: it becomes the largest unsigned 64-bit value and
// must come back unchanged.
TEST(SchemaWire, NegativeUuidHalvesRoundTrip)
{
    pb::UUID u;
    u.set_least_significant_bits(INT64_MIN);
    u.set_most_significant_bits(-2);
    pb::UUID back;
    ASSERT_TRUE(back.ParseFromString(u.SerializeAsString()));
    EXPECT_EQ(back.least_significant_bits(), INT64_MIN);
    EXPECT_EQ(back.most_significant_bits(), -2);
}

// Fills both required halves, with opposite signs. v must not be the smallest long long, because
// negating it would overflow.
void setUuid(pb::UUID* u, long long v = 1)
{
    u->set_least_significant_bits(v);
    u->set_most_significant_bits(-v);
}

// Both halves of a Time are required. Setting usec to 0 is enough, since proto2 records that a
// field was set, whatever its value.
void setTime(pb::Time* t)
{
    t->set_esec(1);
    t->set_usec(0);
}

// Sets what a scale needs to be complete, so that a case can clear a single field and be sure that
// nothing else is missing. The optional cyclic stays unset.
void setLinear(pb::LinearDataScale* s)
{
    s->set_under_threshold(0);
    s->set_not_scanned(1);
    s->set_offset(-32.0);
    s->set_step(0.5);
    s->set_min_value(2);
    s->set_max_value(255);
}

// Fills projection, geoid and bounding box; the cases below start from this complete reference and
// take one part away.
void setGeoReference(pb::GeoReference* g)
{
    g->mutable_projection()->mutable_ovda_projection()->set_projection_type(pb::OvdaProjection::POLSTEREO);
    g->mutable_geoid()->set_earth_shape(pb::Geoid::WGS84);
    g->mutable_bounding_box()->mutable_ovda_max_range()->set_max_range(250.0);
}

// Sets the type only. The caller has to fill the member that goes with it, as nothing here ties
// the two together. The returned payload belongs to the list.
pb::Payload* add(pb::PayloadList& list, pb::Payload::PayloadType type)
{
    pb::Payload* p = list.add_payload();
    p->set_type(type);
    return p;
}

// A product payload with one complete, geo-referenced frame.
pb::RasterData* addGeoreferencedFrame(pb::PayloadList& list)
{
    pb::Product* p = add(list, pb::Payload::PRODUCT)->mutable_product();
    p->set_type(pb::Product::PPI);
    pb::RasterData* f = p->add_frame();
    f->set_width(1);
    f->set_height(1);
    setGeoReference(f->mutable_georeference());
    return f;
}

// Each case builds a list that lacks exactly one required field, then supplies it.
struct RequiredCase {
    const char* name;
    // Called with an empty list, so the payload it adds has index 0.
    std::function<void(pb::PayloadList&)> buildIncomplete;
    // Works on payload(0) and must therefore get the list that buildIncomplete filled, not the
    // merged one, in which index 0 is the sweep header.
    std::function<void(pb::PayloadList&)> complete;
};

// One missing required field, however deeply nested, must make the parse of the whole list return
// false, even though a valid payload comes first. Supplying that one field must make the same list
// parse, which shows that nothing else was missing.
TEST(SchemaWire, MissingRequiredFieldFailsTheWholeList)
{
    const std::vector<RequiredCase> cases = {
        {"Time without usec",
         [](pb::PayloadList& l) {
             pb::Product* p = add(l, pb::Payload::PRODUCT)->mutable_product();
             p->set_type(pb::Product::WARN);
             p->mutable_start_time()->set_esec(5);
         },
         [](pb::PayloadList& l) {
             l.mutable_payload(0)->mutable_product()->mutable_start_time()->set_usec(0);
         }},
        {"Time without esec",
         [](pb::PayloadList& l) {
             pb::RayEnd* e = add(l, pb::Payload::RAY_END)->mutable_ray_end();
             // The uuid of a RayEnd is required too, so it is filled here to leave esec as the one
             // gap.
             setUuid(e->mutable_uuid());
             e->mutable_end_time()->set_usec(1);
         },
         [](pb::PayloadList& l) {
             l.mutable_payload(0)->mutable_ray_end()->mutable_end_time()->set_esec(0);
         }},
        {"UUID without its upper half",
         [](pb::PayloadList& l) {
             add(l, pb::Payload::MOMENT_DESCRIPTOR)
                 ->mutable_moment_descriptor()
                 ->mutable_uuid()
                 ->set_least_significant_bits(3);
         },
         [](pb::PayloadList& l) {
             l.mutable_payload(0)->mutable_moment_descriptor()->mutable_uuid()->set_most_significant_bits(0);
         }},
        {"VolumeConfig without uuid",
         [](pb::PayloadList& l) {
             add(l, pb::Payload::VOLUME_CONFIG)->mutable_volume_config()->add_fixed_angle(0.5);
         },
         [](pb::PayloadList& l) { setUuid(l.mutable_payload(0)->mutable_volume_config()->mutable_uuid()); }},
        {"VolumeHeader without radar_ref",
         [](pb::PayloadList& l) {
             setUuid(add(l, pb::Payload::VOLUME_HEADER)->mutable_volume_header()->mutable_uuid());
         },
         [](pb::PayloadList& l) {
             setUuid(l.mutable_payload(0)->mutable_volume_header()->mutable_radar_ref());
         }},
        {"ray header nested in a volume header lacks a time half",
         [](pb::PayloadList& l) {
             pb::VolumeHeader* v = add(l, pb::Payload::VOLUME_HEADER)->mutable_volume_header();
             // The uuid of the header itself stays unset, and the completed list still has to
             // parse: of the two, radar_ref is the required one.
             setUuid(v->mutable_radar_ref());
             // The gap lies in a Time inside a ray header inside a sweep header, so the check has
             // to descend through repeated messages.
             v->add_sweep_header()->add_ray_header()->mutable_start_time()->set_esec(9);
         },
         [](pb::PayloadList& l) {
             l.mutable_payload(0)
                 ->mutable_volume_header()
                 ->mutable_sweep_header(0)
                 ->mutable_ray_header(0)
                 ->mutable_start_time()
                 ->set_usec(9);
         }},
        {"RayEnd without uuid", [](pb::PayloadList& l) { add(l, pb::Payload::RAY_END)->mutable_ray_end(); },
         [](pb::PayloadList& l) { setUuid(l.mutable_payload(0)->mutable_ray_end()->mutable_uuid()); }},
        {"Radar without location",
         [](pb::PayloadList& l) {
             pb::Radar* r = add(l, pb::Payload::RADAR)->mutable_radar();
             setUuid(r->mutable_uuid());
             r->set_tower_height(20.0);
         },
         [](pb::PayloadList& l) {
             // Supplies a whole location at once, because a Location has required fields of its
             // own, as the next case shows for altitude.
             pb::Location* loc = l.mutable_payload(0)->mutable_radar()->mutable_location();
             loc->set_latitude(60.0);
             loc->set_longitude(25.0);
             loc->set_altitude(10.0);
         }},
        {"Radar whose location lacks altitude",
         [](pb::PayloadList& l) {
             pb::Radar* r = add(l, pb::Payload::RADAR)->mutable_radar();
             setUuid(r->mutable_uuid());
             r->set_tower_height(20.0);
             r->mutable_location()->set_latitude(60.0);
             r->mutable_location()->set_longitude(25.0);
         },
         [](pb::PayloadList& l) {
             l.mutable_payload(0)->mutable_radar()->mutable_location()->set_altitude(1.0);
         }},
        {"Radar without tower_height",
         [](pb::PayloadList& l) {
             pb::Radar* r = add(l, pb::Payload::RADAR)->mutable_radar();
             setUuid(r->mutable_uuid());
             r->mutable_location()->set_latitude(60.0);
             r->mutable_location()->set_longitude(25.0);
             r->mutable_location()->set_altitude(1.0);
         },
         [](pb::PayloadList& l) { l.mutable_payload(0)->mutable_radar()->set_tower_height(0.0); }},
        {"Product without type",
         [](pb::PayloadList& l) {
             // The start time is complete, so the type of the product is the one thing missing.
             setTime(add(l, pb::Payload::PRODUCT)->mutable_product()->mutable_start_time());
         },
         [](pb::PayloadList& l) { l.mutable_payload(0)->mutable_product()->set_type(pb::Product::NONE); }},
        {"Event without latitude",
         [](pb::PayloadList& l) {
             pb::Product* p = add(l, pb::Payload::PRODUCT)->mutable_product();
             p->set_type(pb::Product::WARN);
             // Creates the event with its longitude alone; the event exists as soon as it is
             // added, and its required fields are checked from then on.
             p->mutable_product_specific_data()->add_events()->set_longitude(0.1);
         },
         [](pb::PayloadList& l) {
             l.mutable_payload(0)
                 ->mutable_product()
                 ->mutable_product_specific_data()
                 ->mutable_events(0)
                 ->set_latitude(0.2);
         }},
        {"Event without longitude",
         [](pb::PayloadList& l) {
             pb::Product* p = add(l, pb::Payload::PRODUCT)->mutable_product();
             p->set_type(pb::Product::WARN);
             p->mutable_product_specific_data()->add_events()->set_latitude(0.1);
         },
         [](pb::PayloadList& l) {
             l.mutable_payload(0)
                 ->mutable_product()
                 ->mutable_product_specific_data()
                 ->mutable_events(0)
                 ->set_longitude(0.2);
         }},
        {"LinearDataScale without step",
         [](pb::PayloadList& l) {
             pb::LinearDataScale* s =
                 add(l, pb::Payload::DATA_SCALE)->mutable_data_scale()->mutable_linear_scale();
             setLinear(s);
             // Filling everything and then clearing one field keeps the case to a single gap even
             // though the message has several required fields.
             s->clear_step();
         },
         [](pb::PayloadList& l) {
             l.mutable_payload(0)->mutable_data_scale()->mutable_linear_scale()->set_step(1.0);
         }},
        {"inline scale of a data descriptor without max_value",
         [](pb::PayloadList& l) {
             // The same scale message as above, but reached through the data descriptor of a
             // moment descriptor, where it has to be checked too.
             pb::LinearDataScale* s = add(l, pb::Payload::MOMENT_DESCRIPTOR)
                                          ->mutable_moment_descriptor()
                                          ->mutable_data_descriptor()
                                          ->mutable_scale()
                                          ->mutable_linear_scale();
             setLinear(s);
             s->clear_max_value();
         },
         [](pb::PayloadList& l) {
             l.mutable_payload(0)
                 ->mutable_moment_descriptor()
                 ->mutable_data_descriptor()
                 ->mutable_scale()
                 ->mutable_linear_scale()
                 ->set_max_value(7);
         }},
        {"RasterData without height",
         [](pb::PayloadList& l) {
             pb::Product* p = add(l, pb::Payload::PRODUCT)->mutable_product();
             p->set_type(pb::Product::PPI);
             // Setting the width adds a frame that lacks just its height.
             p->add_frame()->set_width(4);
         },
         [](pb::PayloadList& l) {
             l.mutable_payload(0)->mutable_product()->mutable_frame(0)->set_height(4);
         }},
        {"GeoReference without geoid",
         [](pb::PayloadList& l) {
             pb::RasterData* f = addGeoreferencedFrame(l);
             f->mutable_georeference()->clear_geoid();
         },
         [](pb::PayloadList& l) {
             // Creating an empty Geoid is enough: its presence is what GeoReference requires, and
             // its earth_shape may stay unset.
             l.mutable_payload(0)
                 ->mutable_product()
                 ->mutable_frame(0)
                 ->mutable_georeference()
                 ->mutable_geoid();
         }},
        {"OvdaProjection without projection_type",
         [](pb::PayloadList& l) {
             pb::RasterData* f = addGeoreferencedFrame(l);
             // Clears the field and not the projection message, which stays present but
             // incomplete; if the message were absent, its required field would not be checked.
             f->mutable_georeference()
                 ->mutable_projection()
                 ->mutable_ovda_projection()
                 ->clear_projection_type();
         },
         [](pb::PayloadList& l) {
             l.mutable_payload(0)
                 ->mutable_product()
                 ->mutable_frame(0)
                 ->mutable_georeference()
                 ->mutable_projection()
                 ->mutable_ovda_projection()
                 ->set_projection_type(pb::OvdaProjection::AZIMUTHAL);
         }},
        {"OvdaBBox without max_range",
         [](pb::PayloadList& l) {
             pb::RasterData* f = addGeoreferencedFrame(l);
             // The range message stays present and empty, so its missing max_range is found.
             f->mutable_georeference()->mutable_bounding_box()->mutable_ovda_max_range()->clear_max_range();
         },
         [](pb::PayloadList& l) {
             l.mutable_payload(0)
                 ->mutable_product()
                 ->mutable_frame(0)
                 ->mutable_georeference()
                 ->mutable_bounding_box()
                 ->mutable_ovda_max_range()
                 ->set_max_range(1.0);
         }},
    };
    for (const RequiredCase& c : cases) {
        SCOPED_TRACE(c.name);
        pb::PayloadList list;
        add(list, pb::Payload::SWEEP_HEADER); // a valid payload before the broken one
        // The broken payload is built in a list of its own, which gives both functions of a case
        // the index 0 they rely on.
        pb::PayloadList tail;
        c.buildIncomplete(tail);
        list.MergeFrom(tail);
        // The partial variant writes a message without checking its required fields;
        // SerializeAsString expects a complete message.
        const std::string incomplete = list.SerializePartialAsString();
        pb::PayloadList parsed;
        EXPECT_FALSE(parsed.ParseFromArray(incomplete.data(), static_cast<int>(incomplete.size())));

        // list received a copy in MergeFrom, so completing tail does not change it. A second list
        // is put together for the valid run.
        c.complete(tail);
        pb::PayloadList fixed;
        add(fixed, pb::Payload::SWEEP_HEADER);
        fixed.MergeFrom(tail);
        const std::string complete = fixed.SerializePartialAsString();
        // Parsing clears the message first, so what the failed attempt left in parsed does not add
        // to the count of 2.
        EXPECT_TRUE(parsed.ParseFromArray(complete.data(), static_cast<int>(complete.size())));
        EXPECT_EQ(parsed.payload_size(), 2);
    }
}

TEST(SchemaWire, UnsetFieldsReadTheirDefaults)
{
    // Nothing is set, so these getters return the defaults. For compression that is NONE, which is
    // not the value with number 0.
    const pb::DataBuffer buffer;
    EXPECT_EQ(buffer.endian(), pb::DataBuffer::LITTLE);
    EXPECT_EQ(buffer.type(), pb::DataBuffer::UINT16);
    EXPECT_EQ(buffer.compression(), pb::DataBuffer::NONE);
    EXPECT_EQ(buffer.uncompressed_size(), 0);
    EXPECT_TRUE(buffer.data().empty());

    pb::DataBuffer unknown;
    // Field 3 is present with number 0. It must read as UNKNOWN_COMPRESSION and not fall back to
    // the default NONE, so a reader can tell "unknown" from "not given".
    ASSERT_TRUE(unknown.ParseFromString(bytes({0x18, 0x00}))); // compression UNKNOWN_COMPRESSION set
    EXPECT_TRUE(unknown.has_compression());
    EXPECT_EQ(unknown.compression(), pb::DataBuffer::UNKNOWN_COMPRESSION);

    // Without a declared default these would read 0 and empty strings. An index of -1 therefore
    // means that none was set or that -1 was sent; has_index() tells the two apart.
    EXPECT_EQ(pb::SweepHeader().index(), -1);
    EXPECT_EQ(pb::RayHeader().index(), -1);
    EXPECT_EQ(pb::VolumeConfig().name(), "DEFAULT");
    EXPECT_EQ(pb::Radar().name(), "UNKNOWN");
    EXPECT_EQ(pb::Radar().manufacturer(), "UNKNOWN");
    EXPECT_EQ(pb::Radar().model(), "UNKNOWN");
    EXPECT_EQ(pb::PulseSequence().type(), pb::PulseSequence::PRF);
    EXPECT_EQ(pb::PulseDefinition().tx_polarization(), pb::PulseDefinition::HORIZONTAL);
    EXPECT_EQ(pb::PulseDefinition().rx_polarization(), pb::PulseDefinition::HORIZONTAL);
    EXPECT_FALSE(pb::LinearDataScale().cyclic());
    EXPECT_EQ(pb::Payload().type(), pb::Payload::UNKNOWN_PAYLOAD);
}

TEST(SchemaWire, UnknownEnumNumberIsKeptAsUnknownField)
{
    // compression = 7, which CompressionType does not list
    pb::DataBuffer b;
    // proto2 does not store an unlisted number in the field. It goes to the unknown fields, so
    // parsing succeeds while has_compression() is false and the getter returns the default.
    ASSERT_TRUE(b.ParseFromString(bytes({0x18, 0x07})));
    EXPECT_FALSE(b.has_compression());
    EXPECT_EQ(b.compression(), pb::DataBuffer::NONE);
    // The unknown number is written out again, so a program with an older schema passes the value
    // on unchanged.
    EXPECT_EQ(hex(b.SerializeAsString()), hex(bytes({0x18, 0x07})));
}

TEST(SchemaWire, PayloadListEnvelope)
{
    pb::PayloadList list;
    // No bytes at all are a valid list, since PayloadList has no required field at its top level.
    ASSERT_TRUE(list.ParseFromArray("", 0));
    EXPECT_EQ(list.payload_size(), 0);

    pb::PayloadList a, b;
    add(a, pb::Payload::SWEEP_HEADER);
    add(b, pb::Payload::RAY_HEADER);
    add(b, pb::Payload::ERROR);
    // Parsing two serialized lists laid end to end appends their repeated fields in order, so 1 +
    // 2 payloads give 3. Lists can thus be joined as bytes without decoding them.
    const std::string joined = a.SerializeAsString() + b.SerializeAsString();
    ASSERT_TRUE(list.ParseFromString(joined));
    ASSERT_EQ(list.payload_size(), 3);
    EXPECT_EQ(list.payload(0).type(), pb::Payload::SWEEP_HEADER);
    EXPECT_EQ(list.payload(1).type(), pb::Payload::RAY_HEADER);
    EXPECT_EQ(list.payload(2).type(), pb::Payload::ERROR);

    // A bare Payload, as the protobuf pipe writes it, is a list with no payloads.
    pb::Payload bare;
    bare.set_type(pb::Payload::PRODUCT);
    bare.mutable_product()->set_type(pb::Product::WARN);
    // The fields of a Payload do not match the payload field of the list and end up as unknown
    // fields. The parse still returns true, so success alone does not show that an envelope was
    // received; payload_size() has to be checked.
    ASSERT_TRUE(list.ParseFromString(bare.SerializeAsString()));
    EXPECT_EQ(list.payload_size(), 0);

    // A member that type names but that is absent reads as an empty message.
    pb::Payload p;
    p.set_type(pb::Payload::MOMENT_SWEEP_DATA);
    // The type does not create the member. The const getter returns a shared default instance and
    // leaves p unchanged, whereas mutable_moment_sweep_data() would add the member. Readers should
    // ask has_moment_sweep_data() rather than rely on the type.
    EXPECT_FALSE(p.has_moment_sweep_data());
    EXPECT_FALSE(p.moment_sweep_data().has_data());
}

} // namespace

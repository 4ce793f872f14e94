/*
 * Builds the protobuf Payload for a WARN product from its property tree and event records. The
 * ingest time is computed once and copied as start and end time into the product and each event. A
 * missing property throws before the payload is begun.
 */
#include "warn_payload.h"

#include "pipe_settings.h"

#include <ozk/ovda/ovda_keys.h>

#include <ctime>
#include <string>

namespace ozk {

ozk::pb::Time warnProductTime(const boost::property_tree::ptree& properties)
{
    std::tm calendar{};
    // get without a default throws when a property is absent or not an integer.
    calendar.tm_sec = properties.get<int>(ovda::STP_I_INGEST_SEC);
    calendar.tm_min = properties.get<int>(ovda::STP_I_INGEST_MIN);
    // Hour and month lose one and the year loses 1900 to fit tm: stored hour 1, month 1, year 1970
    // become 0, 0 and 70.
    calendar.tm_hour = properties.get<int>(ovda::STP_I_INGEST_HOUR) - 1;
    calendar.tm_mday = properties.get<int>(ovda::STP_I_INGEST_DAY);
    calendar.tm_mon = properties.get<int>(ovda::STP_I_INGEST_MON) - 1;
    calendar.tm_year = properties.get<int>(ovda::STP_I_INGEST_YEAR) - 1900;
    calendar.tm_isdst = 0;
    ozk::pb::Time time;
    // mktime reads the calendar as local time, so the result depends on the process's time zone.
    time.set_esec(static_cast<std::int64_t>(std::mktime(&calendar)));
    time.set_usec(0);
    return time;
}

namespace {

void fillEvent(ozk::pb::Event* event, const ovda::WarnEvent& record, const ozk::pb::Time& time)
{
    // Latitude and longitude stay in radians while the azimuth below is in degrees: 0x40000000
    // gives about 1.5708 here and 90 there.
    event->set_latitude(ovda::bin2rad(static_cast<unsigned int>(record.latitude)));
    event->set_longitude(ovda::bin2rad(static_cast<unsigned int>(record.longitude)));
    event->set_altitude(static_cast<double>(record.altitude) / 100.0);
    event->set_area(10000.0 * static_cast<double>(record.area));
    event->set_ellipse_major(static_cast<double>(record.ellipse_major) / 100.0);
    event->set_ellipse_minor(static_cast<double>(record.ellipse_minor) / 100.0);
    event->set_ellipse_azimuth(
        ovda::rad2deg(ovda::bin2rad(static_cast<unsigned int>(record.ellipse_azimuth))));
    event->set_text_label(ovda::warnEventLabel(record));
    event->mutable_start_time()->CopyFrom(time);
    event->mutable_end_time()->CopyFrom(time);
}

} // namespace

ozk::pb::Payload warnPayload(const boost::property_tree::ptree& properties,
                             const std::vector<ovda::WarnEvent>& events)
{
    const ozk::pb::Time time = warnProductTime(properties);
    const std::string eventName = properties.get<std::string>("event_name");

    ozk::pb::Payload payload;
    payload.set_type(ozk::pb::Payload::PRODUCT);
    ozk::pb::Product* product = payload.mutable_product();
    product->mutable_start_time()->CopyFrom(time);
    product->mutable_end_time()->CopyFrom(time);
    product->set_type(ozk::pb::Product::WARN);

    ozk::pb::ProductEventsInfo* info = product->mutable_product_specific_info()->mutable_events();
    info->set_event_type(ozk::pb::ProductEventsInfo::CUSTOM_TYPE);
    info->set_custom_type(eventName);
    info->set_name(eventName);

    ozk::pb::ProductSpecificData* data = product->mutable_product_specific_data();
    // add_events appends an entry owned by the payload and returns it to be filled in place,
    // keeping record order; no records means no entries.
    for (const ovda::WarnEvent& record : events)
        fillEvent(data->add_events(), record, time);
    return payload;
}

} // namespace ozk

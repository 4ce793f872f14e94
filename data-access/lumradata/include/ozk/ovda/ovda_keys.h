/*
 * Gives the paths under which values are stored and found in the property trees of product
 * sections. Boost's property tree splits a path at each dot, so keys with the same first part
 * share one parent node. In the INI text of an extended section that parent becomes the bracketed
 * section name and the last part the key, which makes the spelling part of the file format. No key
 * is a parent of another, as INI text cannot hold a node with both a value and children.
 */
#pragma once

// Property keys of product sections (STP_) and property values (STV_).
// The letter after STP_ names the kind of value: S text, I integer,
// F floating point (gcs.radius and gcs.invflat hold floating-point values,
// radar.altitude and radar.tower_height integers).

namespace ozk {
namespace ovda {

// Product
const char STP_S_PRODUCT[] = "product_type";
const char STP_S_CONFIG[] = "config_name";
const char STP_S_CATEGORY[] = "category";

// Data
const char STP_I_BITS[] = "data.bits";
const char STP_I_XSIZE[] = "data.x_size";
const char STP_I_YSIZE[] = "data.y_size";
const char STP_I_ZSIZE[] = "data.z_size";
// Bytes, not elements: 200 x 100 x 1 at 16 bits gives 40000. In an extended section this number
// tells the reader how much data follows the text.
const char STP_I_SIZE[] = "data.size";
const char STP_I_COUNT[] = "data.count";
const char STP_S_STORAGE[] = "data.storage";
// The name does not fix the element width; dataCodeByName needs the bit count as well to choose a
// code.
const char STP_S_TYPE[] = "data.type";
const char STP_S_UNITS[] = "data.units";
const char STP_I_PACK_BITS[] = "data.pack_bits";
const char STP_I_UNPACK_BITS[] = "data.unpack_bits";
const char STP_I_OVDA_TYPE[] = "data.ovda_code";

// Earth model
const char STP_S_GEOD[] = "gcs.name";
const char STP_S_GEOD_R[] = "gcs.radius";
const char STP_S_GEOD_INVF[] = "gcs.invflat";

// Projection
const char STP_S_PROJECTION[] = "projection.name";
const char STP_F_PROJ_CENT_LAT[] = "projection.latitude_of_center";
const char STP_F_PROJ_CENT_LON[] = "projection.longitude_of_center";
const char STP_F_PROJ_CENT_MER[] = "projection.central_meridian";
const char STP_F_PROJ_ORIG_LAT[] = "projection.latitude_of_origin";
// No underscore before the digit. A put under a misspelled path reports no error but creates a new
// node.
const char STP_F_PROJ_STD_PAR1[] = "projection.standard_parallel1";
const char STP_F_PROJ_STD_PAR2[] = "projection.standard_parallel2";
const char STP_F_PROJ_SAT_HEIGHT[] = "projection.satellite_height";
const char STP_F_PROJ_SCALE_FAC[] = "projection.scale_factor";

// Bounding box
const char STP_F_BBOX_RES_X[] = "bbox.resx";
const char STP_F_BBOX_RES_Y[] = "bbox.resy";
const char STP_F_BBOX_CENT_LAT[] = "bbox.centlat";
const char STP_F_BBOX_CENT_LON[] = "bbox.centlon";
const char STP_F_BBOX_MIN_LAT[] = "bbox.minlat";
const char STP_F_BBOX_MIN_LON[] = "bbox.minlon";
const char STP_F_BBOX_MAX_LAT[] = "bbox.maxlat";
const char STP_F_BBOX_MAX_LON[] = "bbox.maxlon";
const char STP_F_BBOX_MIN_X[] = "bbox.minx";
const char STP_F_BBOX_MIN_Y[] = "bbox.miny";
const char STP_F_BBOX_MAX_X[] = "bbox.maxx";
const char STP_F_BBOX_MAX_Y[] = "bbox.maxy";
const char STP_I_BBOX_MAX_X_PIX[] = "bbox.maxxpix";
const char STP_I_BBOX_MAX_Y_PIX[] = "bbox.maxypix";

// Times
const char STP_I_INGEST_YEAR[] = "ingest_time.year";
const char STP_I_INGEST_MON[] = "ingest_time.mon";
const char STP_I_INGEST_DAY[] = "ingest_time.day";
// The header's time record keeps hour, minute and second as one count since midnight: 13:05:09 is
// 13 x 3600 + 5 x 60 + 9 = 47109. Its milliseconds have no key here.
const char STP_I_INGEST_HOUR[] = "ingest_time.hour";
const char STP_I_INGEST_MIN[] = "ingest_time.min";
const char STP_I_INGEST_SEC[] = "ingest_time.sec";
const char STP_I_ANALYSIS_YEAR[] = "analysis_time.year";
const char STP_I_ANALYSIS_MON[] = "analysis_time.mon";
const char STP_I_ANALYSIS_DAY[] = "analysis_time.day";
const char STP_I_ANALYSIS_HOUR[] = "analysis_time.hour";
const char STP_I_ANALYSIS_MIN[] = "analysis_time.min";
const char STP_I_ANALYSIS_SEC[] = "analysis_time.sec";

// Product-specific
const char STP_F_PSP_PPI_CONSTANT_ANGLE[] = "psp.ppi.constant_angle";
const char STP_F_PSP_TIME_SPAN_MINUTES[] = "psp.time_span_minutes";
const char STP_I_PSP_UNCOMPRESSED_SIZE[] = "psp.uncompressed_size";

// Radar
const char STP_S_RADAR_SITE_CODE[] = "radar.site_code";
const char STP_S_RADAR_SITE_NAME[] = "radar.site_name";
const char STP_S_RADAR_HW_NAME[] = "radar.hardware_name";
const char STP_F_RADAR_LAT[] = "radar.latitude";
const char STP_F_RADAR_LON[] = "radar.longitude";
const char STP_F_RADAR_HEIGHT[] = "radar.altitude";
const char STP_F_TOWER_HEIGHT[] = "radar.tower_height";
const char STP_I_RAD_SITE_ID[] = "radar.site_id";
const char STP_F_FIXED_NYQUIST[] = "radar.fixed_nyquist";

// Values
const char STV_STORAGE_U16[] = "uint16_t";
const char STV_STORAGE_U8[] = "uint8_t";
const char STV_STORAGE_FLT[] = "float";
const char STV_STORAGE_DBL[] = "double";
const char STV_TYPE_SNR[] = "SNR";
// Also the first letter of TV, so match the whole text and not a prefix.
const char STV_TYPE_T[] = "T";
const char STV_TYPE_TV[] = "TV";

} // namespace ovda
} // namespace ozk

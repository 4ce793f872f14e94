#pragma once
// Processing of one request to the motion-field service.
//
//   #include <ozk/nowcast_processing.h>  (target brisca_processing)
//
// Use: one object per request, on any thread:
//
//   ozk::NowcastProcessing processing;
//   std::string out;
//   if (processing.generate_data(path, body, &out) == 0)
//       -> 200, body `out` (NetCDF-4 bytes for mvf, {"status":"UP"} for health)
//   else if (processing.busy())
//       -> 503, body processing.get_error_string()
//   else
//       -> 400, body processing.get_error_string()
//
// generate_data throws only on configuration failures of an mvf request:
// the INI file "$BRISCA_PROPERTIES/nowcast.ini" (default directory ".")
// missing or unparsable (boost::property_tree::ini_parser_error), no key
// `correlator` or no section of that name (boost::property_tree::ptree_bad_path),
// an algorithm other than "trec" (std::runtime_error "Unknown algorithm: <name>").
// All of them derive from std::exception. No temporary file is left behind,
// whatever the outcome.
//
// The rasters of an mvf body are read in a process of its own, started by
// a reader host brisca_reader, from beside the running executable; hosts
// are replaced off the requests' way (ozk/raster_reader_process.h,
// ozk/reader_host.h). A reader that cannot be started or limited, or a host
// lost with the request, is answered with the text of UnsafeReadError, its
// cause in an error-level log line. What a reader or host writes on its
// standard error is logged, escaped, as a warning.
// Requests whose rasters together would hold more than kMaxSequenceCells
// wait their turn, in arrival order, before their rasters are read; small
// ones are admitted from a reserve beside them (ozk/cell_admission.h). A
// request not admitted within the reader's step deadline fails as busy.
//
// Temporary files: /tmp/raster_input_<stamp> and /tmp/raster_output_<stamp>
// (see ozk/tmp_file_stamp.h), created exclusively with mode 0600 (a new stamp
// on a clash, never following a symbolic link) and removed by the object
// that created them.

#include <ozk/cell_admission.h>

#include <boost/multi_array.hpp>

#include <set>
#include <string>
#include <vector>

namespace ozk {

class NowcastProcessing {
public:
    NowcastProcessing();
    ~NowcastProcessing();

    // Starts the process's reader host now rather than with the first mvf
    // request. Throws UnsafeReadError (SetUp, with the cause in its detail)
    // when it does not start, std::runtime_error when the program's own
    // path cannot be read.
    static void start_reader_host();
    NowcastProcessing(const NowcastProcessing&) = delete;
    NowcastProcessing& operator=(const NowcastProcessing&) = delete;

    // One request: 0 with the reply body in *out, or 1 with the error text set.
    int generate_data(std::string path, std::string data, std::string* out);
    std::string get_error_string();
    // The request failed because its rasters were not admitted in time: the
    // service was too busy (the reply is 503).
    bool busy() const;

    // The mvf action: 0 with the NetCDF-4 reply in *out, or 1.
    int generate_motion_vector_field(std::string data, std::string* out);

    // Writes `data` to the temporary input file and appends its rasters to
    // `rasters`. Returns false, with the error text set, when the file could
    // not be written; NetCDF failures are thrown as int.
    bool decode_netcdf_data_blob(std::string data, std::set<std::string> vars,
                                 std::vector<boost::multi_array<double, 2>>& rasters);
    // Writes the temporary output file (NetCDF-4) and reads it back into
    // *blob. Failures are thrown as int.
    void create_netcdf_data_blob_for_output(const std::vector<boost::multi_array<double, 2>>& out,
                                            const std::vector<std::string>& var_names, std::string* blob);

    // 0 on success, 1 with the error text set. The one-argument form creates
    // the request's temporary files and writes the input file.
    int save_netcdf_binary(std::string file, std::string data);
    int save_netcdf_binary(std::string data);
    // 0 on success, 1 with the error text set. The one-argument form reads
    // the temporary output file.
    int load_netcdf_binary(std::string file, std::string* out);
    int load_netcdf_binary(std::string* out);

    // Gives both temporary file names a fresh stamp.
    void create_unique_tmp_filenames();
    // Removes the temporary files this object created.
    void remove_unique_tmp_filenames();

private:
    int save_netcdf_binary_private(std::string file, std::string data);
    int load_netcdf_binary_private(std::string file, std::string* out);
    int create_tmp_files();
    int fail(const std::string& text);

    std::string m_error;
    std::string m_input_file;
    std::string m_output_file;
    bool m_input_created = false;
    bool m_output_created = false;
    bool m_busy = false;
    // The cells of the rasters read, admitted while the request uses them.
    CellAdmission::Ticket m_admission;
};

} // namespace ozk

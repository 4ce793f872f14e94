/*
 * Answers one request: generate_data() picks the algorithm from the path, and
 * generate_motion_vector_field() turns an uploaded NetCDF file into a NetCDF reply with the
 * variables U and V. The upload goes to a temporary file, a separate reader process decodes it,
 * the correlator runs on the rasters, and the result passes through a second temporary file into
 * the reply. Methods with an int result return 0 on success and 1 on failure, with the text in
 * m_error. The reader host and the admission of cells are shared by all requests of the process.
 */
#include <ozk/nowcast_processing.h>

#include <ozk/Correlator.h>
#include <ozk/TrecConf.h>
#include <ozk/fd_io.h>
#include <ozk/frame_stamps.h>
#include <ozk/journal_logger.h>
#include <ozk/netcdf_raster.h>
#include <ozk/raster_reader_process.h>
#include <ozk/raster_variables.h>
#include <ozk/tmp_file_stamp.h>
#include <ozk/trec_setup.h>
#include <ozk/url_path_params.h>

#include <boost/uuid/uuid.hpp>

#include <netcdf.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace ozk {

namespace {

const char* const kInputPrefix = "/tmp/raster_input_";
const char* const kOutputPrefix = "/tmp/raster_output_";
const char* const kUnknownException = "Exception of unknown type!";
const char* const kBusy = "error: too busy to read the upload in time; try again later";
// Attempts at a pair of fresh temporary names before giving up.
constexpr int kTmpNameAttempts = 100;

// Creates `file` only if nothing (not even a dangling link) has that name.
// Returns 0, or the errno of the failure.
int createExclusive(const std::string& file)
{
    // O_EXCL makes the check and the creation one step, so two requests cannot both get the same
    // name. Mode 0600 keeps the data from other users.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno;
    }
    ::close(fd);
    return 0;
}

// Removes the request's temporary files when the request ends, however.
class TmpFileCleanup {
public:
    explicit TmpFileCleanup(NowcastProcessing& processing) : m_processing(processing) { }
    ~TmpFileCleanup() { m_processing.remove_unique_tmp_filenames(); }
    TmpFileCleanup(const TmpFileCleanup&) = delete;
    TmpFileCleanup& operator=(const TmpFileCleanup&) = delete;

private:
    NowcastProcessing& m_processing;
};

// Requests whose rasters together hold more than one sequence bound of
// cells wait for each other; small ones are admitted from a reserve beside
// it, so that no request holds all the others.
CellAdmission& rasterAdmission()
{
    // One object for the process: the limit only works when every request draws on the same one.
    static CellAdmission admission(kMaxSequenceCells, kAdmissionReserveCells);
    return admission;
}

// The reader host of this process, started with its first use (brisca
// starts it at its own start); it replaces a host that died by itself.
ReaderHost& readerHost()
{
    // The language runs this initialiser once, even when several threads come first together. If
    // spawn() throws, the static stays uninitialised and the next call tries again.
    static const std::unique_ptr<ReaderHost> host = [] {
        std::unique_ptr<ReaderHost> started = ReaderHost::spawn(readerBesideThisProgram(), kReaderLimits.deadline);
        // What a reader or host wrote on its standard error, escaped.
        started->setErrorHandler([](pid_t writer, const std::string& text) {
            JournalLogger::warning("reader " + std::to_string(writer) + " wrote: " + text);
        });
        return started;
    }();
    return *host;
}

} // namespace

void NowcastProcessing::start_reader_host()
{
    readerHost();
}

NowcastProcessing::NowcastProcessing() : m_input_file(kInputPrefix), m_output_file(kOutputPrefix) { }

NowcastProcessing::~NowcastProcessing()
{
    remove_unique_tmp_filenames();
}

std::string NowcastProcessing::get_error_string()
{
    return m_error;
}

bool NowcastProcessing::busy() const
{
    return m_busy;
}

// Returns 1 so that a caller can record, log and return a failure in one statement.
int NowcastProcessing::fail(const std::string& text)
{
    m_error = text;
    JournalLogger::error(m_error);
    return 1;
}

int NowcastProcessing::generate_data(std::string path, std::string data, std::string* out)
{
    // Starts as failure, so the branches that only call fail(), and the default one, return 1.
    int result = 1;
    UrlPathParams params;
    if (params.parse(path) != 0) {
        return fail("Unknown algorithm type. Should be mvf or advect");
    }
    // Its destructor runs on every way out from here, exceptions included, so no branch below has
    // to remove the files itself.
    TmpFileCleanup cleanup(*this);
    create_unique_tmp_filenames();
    switch (params.get_request()) {
    case UrlPathParams::MVF: result = generate_motion_vector_field(std::move(data), out); break;
    case UrlPathParams::ADVECT: fail("Error: Advection not implemented yet"); break;
    case UrlPathParams::SLEEP: fail("Error: Sleep test not implemented yet"); break;
    case UrlPathParams::HEALTH:
        JournalLogger::debug("Responding to /health request");
        *out = "{\"status\":\"UP\"}";
        result = 0;
        break;
    default: break;
    }
    return result;
}

int NowcastProcessing::generate_motion_vector_field(std::string data, std::string* out)
{
    const char* properties = std::getenv("BRISCA_PROPERTIES");
    const std::string ini_path = std::string(properties != nullptr ? properties : ".") + "/nowcast.ini";
    JournalLogger::info("Loading INI file from: " + ini_path);

    const CorrelatorIni ini = readCorrelatorIni(ini_path);
    std::unique_ptr<TrecConf> config;
    try {
        config = makeTrecConf(ini);
    } catch (const std::runtime_error&) {
        // Sets the text and lets the exception go on, so the caller sees a throw here and not the
        // result 1.
        fail("Unknown algorithm.  Should be trec or darts");
        throw;
    }
    JournalLogger::info("TREC processing");
    Correlator correlator(config.get());

    // A failure of a step below: the text for the client, also on standard
    // error as one whole line.
    auto failLoudly = [this](const std::string& text) {
        std::cerr << (text + "\n") << std::flush;
        return fail(text);
    };

    std::vector<boost::multi_array<double, 2>> rasters;
    try {
        // False means that the upload could not be saved; fail() has already set the text.
        if (!decode_netcdf_data_blob(std::move(data), reflectivityVariables(), rasters)) {
            return 1;
        }
    } catch (const NotAdmittedInTime&) {
        // Lets the caller tell, through busy(), a request worth repeating from one that failed for
        // good.
        m_busy = true;
        return fail(kBusy);
    } catch (const std::exception& e) {
        return failLoudly(std::string("error: ") + e.what());
    } catch (...) {
        // Also takes the errno values and NetCDF statuses that are thrown as plain int and have no
        // what().
        return failLoudly(kUnknownException);
    }
    // Held until the reply is written.
    const CellAdmission::Ticket admitted = std::move(m_admission);
    if (rasters.size() < 2) {
        return fail("Need at least two input rasters to run TREC");
    }

    const std::vector<unsigned int> stamps = frameStamps(rasters.size(), std::time(nullptr));

    std::vector<boost::multi_array<double, 2>> output;
    try {
        correlator.run(boost::uuids::uuid(), rasters, stamps, output);
    } catch (const std::exception& e) {
        return failLoudly(std::string("error: ") + e.what());
    }

    const std::vector<std::string> names = {"U", "V"};
    try {
        create_netcdf_data_blob_for_output(output, names, out);
    } catch (const std::exception& e) {
        return failLoudly(std::string("error: ") + e.what());
    } catch (...) {
        return failLoudly(kUnknownException);
    }
    return 0;
}

bool NowcastProcessing::decode_netcdf_data_blob(std::string data, std::set<std::string> vars,
                                                std::vector<boost::multi_array<double, 2>>& rasters)
{
    JournalLogger::debug("File: " + m_input_file);
    if (save_netcdf_binary(std::move(data)) != 0) {
        return false;
    }
    try {
        // The ticket is kept in m_admission, from where generate_motion_vector_field() takes it
        // over for as long as it holds the rasters.
        m_admission = readRastersInReader(readerHost(), m_input_file, vars, rasterAdmission(), rasters);
    } catch (const UnsafeReadError& e) {
        if (e.reason() == UnsafeReadError::Reason::SetUp) {
            // The detail goes to the log only; the rethrown exception's what() becomes the text
            // for the client.
            JournalLogger::error("reader not started: " + e.detail());
        } else if (e.reason() == UnsafeReadError::Reason::HostLost) {
            JournalLogger::error("reader host lost with a request: a new one is started");
        } else {
            JournalLogger::error("reader did not end well (" + e.detail() + "): a new reader host serves the next");
        }
        throw;
    }
    return true;
}

void NowcastProcessing::create_netcdf_data_blob_for_output(
    const std::vector<boost::multi_array<double, 2>>& out, const std::vector<std::string>& var_names,
    std::string* blob)
{
    // Saving the upload normally creates both files, so this makes them only when that step did
    // not come before.
    if (!m_output_created && create_tmp_files() != 0) {
        // An int, like the one below, so generate_motion_vector_field() catches it in its catch
        // (...) and reports kUnknownException.
        throw static_cast<int>(NC_ECANTCREATE);
    }
    writeNetcdfRasters(m_output_file, out, var_names, NetcdfFormat::Netcdf4);
    if (load_netcdf_binary(blob) != 0) {
        throw static_cast<int>(NC_ECANTREAD);
    }
}

// Creates the input and output files as a pair that shares one stamp. A name already taken leads
// to another attempt with a new stamp, while any other error gives up at once. The first attempt
// uses the names already set.
int NowcastProcessing::create_tmp_files()
{
    for (int attempt = 0; attempt < kTmpNameAttempts; ++attempt) {
        if (attempt > 0) {
            create_unique_tmp_filenames();
        }
        int error = createExclusive(m_input_file);
        if (error == EEXIST) {
            continue;
        }
        if (error != 0) {
            return fail("Bad Input File Name, " + m_input_file + "!");
        }
        m_input_created = true;
        error = createExclusive(m_output_file);
        if (error == 0) {
            m_output_created = true;
            return 0;
        }
        ::unlink(m_input_file.c_str());
        // The input was created but its partner was not, so it is given up too; the next attempt
        // needs both under one new stamp.
        m_input_created = false;
        if (error != EEXIST) {
            return fail("Bad Input File Name, " + m_output_file + "!");
        }
    }
    return fail("Bad Input File Name, " + m_input_file + "!");
}

int NowcastProcessing::save_netcdf_binary(std::string file, std::string data)
{
    return save_netcdf_binary_private(std::move(file), std::move(data));
}

int NowcastProcessing::save_netcdf_binary(std::string data)
{
    if (!m_input_created && create_tmp_files() != 0) {
        return 1;
    }
    return save_netcdf_binary_private(m_input_file, std::move(data));
}

int NowcastProcessing::save_netcdf_binary_private(std::string file, std::string data)
{
    JournalLogger::debug("FILENAME " + file);
    // O_NOFOLLOW makes the open fail if the name has become a symbolic link. O_TRUNC drops old
    // content, so a shorter upload leaves no tail of a longer one.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail("Bad Input File Name, " + file + "!");
    }
    const bool written = detail::writeAll(fd, data.data(), data.size());
    // Closed on a line of its own, so that it happens after a failed write too. Its result counts,
    // as some file systems report a write error only at the close.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        return fail("Bad Input File Name, " + file + "!");
    }
    return 0;
}

int NowcastProcessing::load_netcdf_binary(std::string file, std::string* out)
{
    return load_netcdf_binary_private(file, out);
}

int NowcastProcessing::load_netcdf_binary(std::string* out)
{
    return load_netcdf_binary_private(m_output_file, out);
}

int NowcastProcessing::load_netcdf_binary_private(std::string file, std::string* out)
{
    struct stat info;
    std::ifstream in;
    // Checked before opening, because opening a FIFO without a writer would block.
    if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        in.open(file, std::ios::binary | std::ios::ate);
    }
    if (!in.is_open()) {
        m_error = "Bad File Name, " + file + "!";
        return 1;
    }
    // The stream was opened at its end, so the position is the size, or -1 on failure.
    const std::streamoff size = in.tellg();
    std::string bytes(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    in.seekg(0);
    in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
    // A file that shrank since its size was taken sets the fail bit and is refused. An empty file
    // passes and gives an empty string. *out changes only on success.
    if (size < 0 || !in) {
        m_error = "Bad File Name, " + file + "!";
        return 1;
    }
    *out = std::move(bytes);
    return 0;
}

void NowcastProcessing::create_unique_tmp_filenames()
{
    // Must come before the new names are set: the created flags refer to the current names, and
    // the old files could no longer be found afterwards.
    remove_unique_tmp_filenames();
    const std::string stamp = uniqueTmpStamp();
    m_input_file = kInputPrefix + stamp;
    m_output_file = kOutputPrefix + stamp;
}

void NowcastProcessing::remove_unique_tmp_filenames()
{
    // Only files this object created are removed, and clearing the flags makes a repeated call
    // harmless: the cleanup at the end of a request and the destructor both come here.
    if (m_input_created) {
        ::unlink(m_input_file.c_str());
        m_input_created = false;
    }
    if (m_output_created) {
        ::unlink(m_output_file.c_str());
        m_output_created = false;
    }
}

} // namespace ozk

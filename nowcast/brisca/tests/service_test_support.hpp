#pragma once

// Helpers for tests that talk to a real server process over TCP on
// 127.0.0.1: child processes with captured output, raw sockets, reply
// parsing and NetCDF request bodies.

#include "processing_netcdf_fixture.h"

#include <boost/beast/http.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace ozk::test {

using Reply = boost::beast::http::response<boost::beast::http::string_body>;

// A port that was free a moment ago (bound to port 0 by the kernel).
unsigned short freePort();

struct ChildOptions
{
    std::vector<std::pair<std::string, std::string>> env;  // set in the child
    std::vector<std::string> unsetEnv;                     // removed in the child
    std::string workDir;                                   // empty: inherit
    long maxOpenFiles = 0;                                 // 0: inherit
};

// A program run in a child process, its standard output and error captured
// in files. The destructor kills a child that is still running.
class ChildProcess
{
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const ChildOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // The exit status, or -1 - signal number when killed by a signal;
    // empty when the child is still running after `limit`.
    std::optional<int> waitExit(std::chrono::milliseconds limit);
    bool running();
    void kill();
    std::string out() const;
    std::string err() const;

private:
    ozk::testing::ScratchDir m_dir;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// A server program running on a free port of 127.0.0.1, started with the
// arguments that `args` makes for the port; tried again on another port
// when the first one was taken before the server bound it.
struct RunningServer
{
    unsigned short port = 0;
    std::unique_ptr<ChildProcess> process;
};
RunningServer startServer(const std::string& program,
                          const std::function<std::vector<std::string>(unsigned short)>& args,
                          const ChildOptions& options = {});

// Waits until `text` occurs in the child's standard output.
bool waitForOutput(ChildProcess& child, const std::string& text, std::chrono::milliseconds limit);

// A connected TCP client socket on 127.0.0.1.
class RawClient
{
public:
    explicit RawClient(unsigned short port, int receiveBuffer = 0);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_fd >= 0; }
    // Sends all bytes; false when the peer refused them.
    bool send(const std::string& bytes);
    void shutdownSend();
    // Closes with a reset instead of an orderly end of stream.
    void reset();
    // Reads until the peer closes the connection or `limit` passes; sets
    // `closed` to whether the end of the stream was seen.
    std::string readUntilClosed(std::chrono::milliseconds limit, bool* closed = nullptr);
    // Reads until at least `count` bytes arrived, the peer closes, or
    // `limit` passes.
    std::string readAtLeast(std::size_t count, std::chrono::milliseconds limit);
    void close();

private:
    int m_fd = -1;
};

// The number of open file descriptors of a running process.
std::size_t openDescriptors(pid_t pid);
// Polls until the process holds at most `count` descriptors or `limit`
// passes; returns whether it got there.
bool waitForDescriptors(pid_t pid, std::size_t count, std::chrono::milliseconds limit);

// Connects repeatedly until the port accepts or `limit` passes.
bool waitForPort(unsigned short port, std::chrono::milliseconds limit);

// One request in its exact wire form.
std::string rawRequest(const std::string& method, const std::string& target, const std::string& body,
                       int version = 11, const std::string& extraFields = "");

// The replies found one after another in `bytes`; an incomplete tail is
// dropped.
std::vector<Reply> parseReplies(const std::string& bytes);

// Sends one request on a new connection and reads to the end of the stream.
std::string exchange(unsigned short port, const std::string& request,
                     std::chrono::milliseconds limit = std::chrono::seconds(60));

// The bytes of a NetCDF file holding a three-dimensional "reflectivity"
// (time, y, x) of `frames` echo fields moving by (dx, dy) cells per frame,
// written with the creation mode `mode` (classic format by default).
std::string netcdfSequence(int frames, std::size_t rows, std::size_t columns, double dx, double dy,
                           int mode = 0);

}  // namespace ozk::test

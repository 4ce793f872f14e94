// tollamy run as a program against a listener that records the request
// bytes, and against a real brisca.

#include <ozk/testkit/BriscaPaths.h>
#include <ozk/testkit/ChildProcess.h>
#include <ozk/testkit/Loopback.h>
#include <ozk/testkit/NetcdfFixture.h>
#include <ozk/testkit/RecordingListener.h>
#include <ozk/testkit/ScratchDir.h>
#include <ozk/testkit/Server.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

using namespace std::chrono_literals;
using ozk::testing::ChildOptions;
using ozk::testing::ChildProcess;
using ozk::testing::kHealthPath;
using ozk::testing::kMvfPath;
using ozk::testing::RecordingListener;

namespace {

// The array starts zeroed and gethostname gets one byte less than its size, so the last byte stays
// zero and even a cut-off name ends in a terminator.
std::string hostName()
{
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello";

// Fixture for one program run at a time. Each test gets its own scratch directory with input.nc in
// it, and run() leaves the captured output in m_out and m_err, overwriting what the previous run
// left there.
class Tollamy : public ::testing::Test {
protected:
    // The body is 14 + 3000 = 3014 bytes. The explicit length 14 keeps the two zero bytes, at
    // which a plain C string would end; together with the line end and the 0xff bytes they show
    // whether the file is sent as raw binary.
    Tollamy() : m_body(std::string("CDF\x01\0\0binary\r\n", 14) + std::string(3000, '\xff'))
    {
        ozk::testing::writeFile(m_dir.file("input.nc"), m_body);
    }

    // Runs tollamy to its end; returns the exit status.
    int run(const std::vector<std::string>& args, const std::string& workDir = "")
    {
        ChildOptions options;
        // Relative names such as input.nc are looked up in the child's working directory, so it is
        // the scratch directory unless the test names another.
        options.workDir = workDir.empty() ? m_dir.path() : workDir;
        ChildProcess child(TOLLAMY_EXE, args, options);
        const auto status = child.waitExit(60s);
        m_out = child.out();
        m_err = child.err();
        // A child without an exit status after 60 seconds yields -1000, which lies outside the 0
        // to 255 range of real exit statuses and so fails every comparison the tests make.
        return status.value_or(-1000);
    }

    // Builds the settings block that tollamy prints before it opens the input file or connects.
    // The version is the number in use, not the option's text: 11 for HTTP/1.1 and 10 for
    // HTTP/1.0.
    static std::string echo(unsigned short port, const std::string& url, const std::string& method,
                            int version, const std::string& server = "127.0.0.1")
    {
        return "server: " + server + "\nport: " + std::to_string(port) + "\nurl: " + url +
            "\nmethod: " + method + "\nversion: " + std::to_string(version) + "\n";
    }

    ozk::testing::ScratchDir m_dir;
    std::string m_body;
    std::string m_out;
    std::string m_err;
};

} // namespace

TEST_F(Tollamy, SendsTheFileWithItsFieldsInOrder)
{
    // The method and version are the option texts; requestLine, withBody and echoVersion are what
    // they must turn into on the wire and in the settings block.
    struct Case {
        std::string method;
        std::string version;
        std::string requestLine;
        bool withBody;
        int echoVersion;
    };
    // Of the versions tried, "1.1" alone gives HTTP/1.1; "2" and "1.10" fall back to 1.0. Methods
    // are case-sensitive: "post", "put" and "DELETE" go out as a GET without a body, and no error
    // is reported.
    const std::vector<Case> cases = {
        {"POST", "1.1", "POST /a/b?c=1 HTTP/1.1", true, 11},
        {"PUT", "1.1", "PUT /a/b?c=1 HTTP/1.1", true, 11},
        {"POST", "1.0", "POST /a/b?c=1 HTTP/1.0", true, 10},
        {"POST", "2", "POST /a/b?c=1 HTTP/1.0", true, 10},
        {"POST", "1.10", "POST /a/b?c=1 HTTP/1.0", true, 10},
        {"post", "1.1", "GET /a/b?c=1 HTTP/1.1", false, 11},
        {"put", "1.1", "GET /a/b?c=1 HTTP/1.1", false, 11},
        {"DELETE", "1.1", "GET /a/b?c=1 HTTP/1.1", false, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.version);
        // A new listener for each case keeps the recorded bytes of one request apart from those of
        // the next.
        RecordingListener listener(kReply);
        const int status = run({"-s", "127.0.0.1", "-p", std::to_string(listener.port()), "-u", "/a/b?c=1",
                                "-m", c.method, "-f", "input.nc", "-v", c.version});
        EXPECT_EQ(status, 0);
        // The Host field carries the server name without the port, although the port here is not
        // the default one.
        const std::string fields = "Host: 127.0.0.1\r\nAccept-Encoding: identity;q=1.0, *;q=0\r\n"
                                   "Content-Type: application/x-netcdf\r\nAccept: */*\r\n\r\n";
        // Content-Length stands before Host when there is a body, 3014 for this fixture, and is
        // left out altogether for a GET. Comparing the whole request pins the field order as well
        // as the values.
        const std::string expected = c.withBody ? c.requestLine +
                "\r\nContent-Length: " + std::to_string(m_body.size()) + "\r\n" + fields + m_body
                                                : c.requestLine + "\r\n" + fields;
        EXPECT_EQ(listener.request(), expected);
        // The settings block shows the method as it was typed, so "post" appears there even though
        // a GET was sent. The end marker follows the last body byte directly, with no line end
        // added between them.
        EXPECT_EQ(m_out,
                  echo(listener.port(), "/a/b?c=1", c.method, c.echoVersion) + "\nRESPONSE BEGIN:\n" +
                      kReply + "RESPONSE END: \n");
        EXPECT_EQ(m_err, "");
    }
}

TEST_F(Tollamy, PrintsTheWholeReplyBetweenTheMarkers)
{
    // Bodies that would expose a text-based printer: the first has 7 bytes with line ends of both
    // kinds, the second 6 bytes including a zero, kept by the explicit length, and the third is
    // empty.
    const std::vector<std::string> replies = {
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "
        "7\r\n\r\nbad\n\r\n\n",
        "HTTP/1.0 200 OK\r\nContent-Type: application/x-netcdf\r\nContent-Length: 6\r\n\r\n" +
            std::string("\x89HD\0F\n", 6),
        "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
    };
    for (const auto& reply : replies) {
        RecordingListener listener(reply);
        // No URL, method or version is given, so the expected settings block also checks those
        // three defaults.
        EXPECT_EQ(run({"-s", "127.0.0.1", "-p", std::to_string(listener.port()), "-f", "input.nc"}), 0);
        EXPECT_EQ(m_out,
                  echo(listener.port(), kMvfPath, "POST", 11) + "\nRESPONSE BEGIN:\n" +
                      reply + "RESPONSE END: \n");
    }
}

TEST_F(Tollamy, UnknownOptionsAndBareArgumentsAreIgnored)
{
    RecordingListener listener(kReply);
    EXPECT_EQ(run({"stray", "--colour", "blue", "-s", "127.0.0.1", "-p", std::to_string(listener.port()),
                   "-f", "input.nc", "another"}),
              0);
    // The 35 characters are "POST " (5), the default path (26) and " HTT" (4). They show that
    // neither the stray words nor the value of the unknown option was taken for the URL or the
    // method.
    EXPECT_EQ(listener.request().substr(0, 35), "POST /plenk-nowcast/api/v2/mvf/ HTT");
    EXPECT_NE(m_out.find("RESPONSE END: \n"), std::string::npos);
}

TEST_F(Tollamy, MissingInputFileEndsWithStatus1AndSendsNothing)
{
    RecordingListener listener(kReply);
    // The second name is the working directory itself: it exists but is no regular file, and must
    // be treated like a missing one.
    for (const std::string file : {"missing.nc", "."}) {
        EXPECT_EQ(run({"-s", "127.0.0.1", "-p", std::to_string(listener.port()), "-f", file}), 1);
        EXPECT_EQ(m_out,
                  echo(listener.port(), kMvfPath, "POST", 11) +
                      "Input nc file not found\n");
    }
    // One listener spans both runs, so this single check covers them: the file is looked at before
    // any connection is made.
    EXPECT_FALSE(listener.connected());
}

TEST_F(Tollamy, DefaultsPostTheLocalFileToTheLocalMachine)
{
    // Run where no cdfV4Square.nc lies, so that nothing is sent.
    ozk::testing::ScratchDir empty;
    EXPECT_EQ(run({}, empty.path()), 1);
    EXPECT_EQ(m_out,
              echo(31004, kMvfPath, "POST", 11, hostName()) +
                  "Input nc file not found\n");
}

TEST_F(Tollamy, HelpAndOptionErrorsPrintTheUsage)
{
    const std::string usageStart = "Usage: \ntollamy -s " + hostName() + " -p 80 -u /api/v1/test\nOptions:\n";
    // The first element spells out its type because the element type of the list is deduced from
    // it. The three errors are a port that is no number, one above 65535 and one with no value;
    // they exit with 0 just as help does.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, {"--help"}, {"-p", "abc"}, {"-p", "70000"}, {"-p"}}) {
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
        EXPECT_EQ(run(args), 0);
        const bool isHelp = args.front() != "-p";
        const auto at = m_out.find(usageStart);
        // Stops here when the usage is absent, because the checks below index and cut m_out
        // relative to it.
        ASSERT_NE(at, std::string::npos) << m_out;
        if (isHelp) {
            EXPECT_EQ(at, 0u);
        } else {
            // The option error's text on its own line first.
            EXPECT_GT(at, 1u);
            // The character before the usage must be a line end, and the next check makes it the
            // first one in the output, so the error text takes exactly one line.
            EXPECT_EQ(m_out[at - 1], '\n');
            EXPECT_EQ(m_out.find('\n'), at - 1);
        }
        for (const std::string option :
             {"-h [ --help ]", "-s [ --server ] arg", "-p [ --port ] arg (=31004)",
              "-u [ --url ] arg (=/plenk-nowcast/api/v2/mvf/)", "-m [ --method ] arg (=POST)",
              "-f [ --filepath ] arg (=cdfV4Square.nc)", "-v [ --version ] arg (=1.1)"})
            EXPECT_NE(m_out.find(option), std::string::npos) << option;
        EXPECT_EQ(m_out.substr(m_out.size() - 2), "\n\n");
        // Neither help nor an option error gets as far as printing the settings block.
        EXPECT_EQ(m_out.find("server: "), std::string::npos);
    }
}

// The status tells whether a complete reply arrived, not whether the server was content: a whole
// 400 reply still gives 0. Each failure gives 1, one line on standard error naming the step that
// failed, and no markers on standard output.
TEST_F(Tollamy, ExitStatusIs1UnlessAWholeReplyWasPrinted)
{
    using Ending = RecordingListener::Ending;
    // Selects where a case gets its server and port: a scripted listener, a port nobody listens
    // on, a name that does not resolve, or the running brisca.
    enum class Peer { Scripted, Refused, Unresolvable, Brisca };
    struct Case {
        std::string name;
        Peer peer;
        std::vector<std::string> pieces; // what a scripted peer sends
        Ending ending;
        std::string url;
        int status;
        std::string err;     // standard error; a trailing '*' matches any rest of the line
        std::string printed; // the reply printed between the markers; none when empty
    };
    const std::string mvf = kMvfPath;
    // This is 8 * 1024 * 1024 bytes. A body of exactly this size is accepted and one byte more is
    // refused, so the table holds a case on each side of the boundary.
    const std::size_t limit = 8388608;
    const std::string atLimit =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(limit) + "\r\n\r\n" + std::string(limit, 'r');
    const std::string health =
        "HTTP/1.1 200 OK\r\nContent-Type: application/x-netcdf\r\nConnection: close\r\n"
        "Content-Length: 15\r\n\r\n{\"status\":\"UP\"}";
    const std::string wrongVersion = "Unknown algorithm type. Should be mvf or advect";
    // Interim 1xx replies are skipped and never printed, whether they share a piece with the final
    // reply or come separately. A close before any byte of the final reply reads as "end of
    // stream", while a close after its first bytes reads as "partial message".
    std::vector<Case> cases = {
        {"whole reply", Peer::Scripted, {kReply}, Ending::Close, mvf, 0, "", kReply},
        {"whole 400 reply",
         Peer::Scripted,
         {"HTTP/1.1 400 Bad Request\r\nContent-Length: 3\r\n\r\nbad"},
         Ending::Close,
         mvf,
         0,
         "",
         "HTTP/1.1 400 Bad Request\r\nContent-Length: 3\r\n\r\nbad"},
        {"body at the limit", Peer::Scripted, {atLimit}, Ending::Close, mvf, 0, "", atLimit},
        {"interim reply in the same piece",
         Peer::Scripted,
         {"HTTP/1.1 100 Continue\r\n\r\n" + kReply},
         Ending::Close,
         mvf,
         0,
         "",
         kReply},
        {"interim replies in pieces",
         Peer::Scripted,
         {"HTTP/1.1 100 Continue\r\n\r\n",
          "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n", kReply},
         Ending::Close,
         mvf,
         0,
         "",
         kReply},
        {"interim reply only",
         Peer::Scripted,
         {"HTTP/1.1 100 Continue\r\n\r\n"},
         Ending::Close,
         mvf,
         1,
         "read: end of stream\n",
         ""},
        {"no reply", Peer::Scripted, {}, Ending::Close, mvf, 1, "read: end of stream\n", ""},
        {"truncated header",
         Peer::Scripted,
         {"HTTP/1.1 200 OK\r\nContent-Le"},
         Ending::Close,
         mvf,
         1,
         "read: partial message\n",
         ""},
        {"truncated body",
         Peer::Scripted,
         {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello"},
         Ending::Close,
         mvf,
         1,
         "read: partial message\n",
         ""},
        {"malformed reply",
         Peer::Scripted,
         {"this is no reply\r\n\r\n"},
         Ending::Close,
         mvf,
         1,
         "read: *",
         ""},
        {"header over the limit",
         Peer::Scripted,
         {"HTTP/1.1 200 OK\r\nX-Big: " + std::string(9000, 'h') + "\r\nContent-Length: 0\r\n\r\n"},
         Ending::Close,
         mvf,
         1,
         "read: header limit exceeded\n",
         ""},
        {"body over the limit",
         Peer::Scripted,
         {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(limit + 1) + "\r\n\r\n" +
          std::string(limit + 1, 'r')},
         Ending::Close,
         mvf,
         1,
         "read: body limit exceeded\n",
         ""},
        {"reset within the reply",
         Peer::Scripted,
         {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhel"},
         Ending::Reset,
         mvf,
         1,
         "read: Connection reset by peer\n",
         ""},
        {"no server listening",
         Peer::Refused,
         {},
         Ending::Close,
         mvf,
         1,
         "connect: Connection refused\n",
         ""},
        {"host name that cannot be resolved",
         Peer::Unresolvable,
         {},
         Ending::Close,
         mvf,
         1,
         "resolve: *",
         ""},
    };
    cases.push_back(
        {"brisca: health", Peer::Brisca, {}, Ending::Close, kHealthPath, 0, "", health});
    // The path differs from the default one only in v3 for v2, and brisca answers it with a text
    // about the algorithm type. The length is taken from that text, so the two cannot drift apart.
    cases.push_back(
        {"brisca: 400 reply",
         Peer::Brisca,
         {},
         Ending::Close,
         "/plenk-nowcast/api/v3/mvf/",
         0,
         "",
         "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
             std::to_string(wrongVersion.size()) + "\r\n\r\n" + wrongVersion});
    ChildOptions options;
    options.env = {{"BRISCA_PROPERTIES", BRISCA_PROPERTIES_DIR}};
    // Started once before the loop and kept until the test ends, since both brisca cases use the
    // same process.
    auto brisca = ozk::testing::startBrisca(BRISCA_EXE, options);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the switch so that the listener is still there while tollamy runs; it
        // goes away at the end of each pass.
        std::unique_ptr<RecordingListener> listener;
        std::string server = "127.0.0.1";
        unsigned short port = 0;
        switch (c.peer) {
        case Peer::Scripted:
            listener = std::make_unique<RecordingListener>(c.pieces, c.ending);
            port = listener->port();
            break;
        case Peer::Refused: port = ozk::testing::freePort(); break;
        case Peer::Unresolvable:
            // A label over 63 characters fails in the resolver without a query.
            server = std::string(70, 'a') + ".invalid";
            // The port has no effect on the outcome, because resolving fails before a connection
            // is tried.
            port = 80;
            break;
        case Peer::Brisca: port = brisca.port; break;
        }
        // input.nc exists in every case, so a status of 1 comes from the exchange with the peer
        // and not from the file.
        EXPECT_EQ(run({"-s", server, "-p", std::to_string(port), "-u", c.url, "-f", "input.nc"}), c.status);
        std::string expected = echo(port, c.url, "POST", 11, server);
        // Without a printed reply the output must end after the settings block, so a failed
        // exchange may not leave even the begin marker behind.
        if (!c.printed.empty())
            expected += "\nRESPONSE BEGIN:\n" + c.printed + "RESPONSE END: \n";
        EXPECT_EQ(m_out, expected);
        // For "read: *" the compared start is "read: ", since the rest of the message is left
        // open. The output must still be a single line: one line end, in last place.
        if (!c.err.empty() && c.err.back() == '*') {
            const std::string start = c.err.substr(0, c.err.size() - 1);
            EXPECT_EQ(m_err.substr(0, start.size()), start);
            EXPECT_EQ(std::count(m_err.begin(), m_err.end(), '\n'), 1) << m_err;
            EXPECT_EQ(m_err.back(), '\n');
        } else {
            EXPECT_EQ(m_err, c.err);
        }
    }
}

TEST_F(Tollamy, TalksToARealBrisca)
{
    // The 40 and 50 come back below as the dimensions of both output variables.
    ozk::testing::writeFile(m_dir.file("sequence.nc"), ozk::testing::netcdfSequence(3, 40, 50, 2, 1));
    ChildOptions options;
    options.env = {{"BRISCA_PROPERTIES", BRISCA_PROPERTIES_DIR}};
    auto brisca = ozk::testing::startBrisca(BRISCA_EXE, options);
    const std::string port = std::to_string(brisca.port);

    EXPECT_EQ(run({"-s", "127.0.0.1", "-p", port, "-u", kHealthPath, "-f", "input.nc"}),
              0);
    EXPECT_EQ(m_out,
              echo(brisca.port, kHealthPath, "POST", 11) +
                  "\nRESPONSE BEGIN:\nHTTP/1.1 200 OK\r\nContent-Type: application/x-netcdf\r\n"
                  "Connection: close\r\nContent-Length: 15\r\n\r\n{\"status\":\"UP\"}RESPONSE END: \n");

    // Version 1.0 is requested here so that the check on the reply's version can tell it from the
    // default 1.1.
    EXPECT_EQ(run({"-s", "127.0.0.1", "-p", port, "-f", "sequence.nc", "-v", "1.0"}), 0);
    const std::string begin = "\nRESPONSE BEGIN:\n";
    const auto at = m_out.find(begin);
    ASSERT_NE(at, std::string::npos) << m_out;
    const std::string end = "RESPONSE END: \n";
    ASSERT_EQ(m_out.substr(m_out.size() - end.size()), end);
    // Cuts out what lies between the markers. With 1000 characters of output and the begin marker
    // at 90, the reply starts at 90 + 17 = 107 and is 1000 - 15 - 90 - 17 = 878 long, ending where
    // the 15-character end marker begins.
    const auto replies = ozk::testing::parseReplies(
        m_out.substr(at + begin.size(), m_out.size() - end.size() - at - begin.size()));
    // Exactly one reply must parse, which also guards the indexing below.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].version(), 10);
    EXPECT_EQ(replies[0].result_int(), 200);
    const std::string reply = m_dir.file("reply.nc");
    // The variables are read from a file by path, so the body is stored first.
    ozk::testing::writeFile(reply, replies[0].body());
    EXPECT_EQ(ozk::testing::readOutputVariable(reply, "U").dims, (std::vector<std::size_t>{40, 50}));
    EXPECT_EQ(ozk::testing::readOutputVariable(reply, "V").dims, (std::vector<std::size_t>{40, 50}));
    // brisca must still be running after both exchanges.
    EXPECT_TRUE(brisca.process->running());
}

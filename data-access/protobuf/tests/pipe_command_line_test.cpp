// The pipes' shared command line, run on both programs.
#include "pipe_test_support.h"

namespace {

using namespace ozk::pipetest;

class PipeCommandLine : public PipeTest {
protected:
    // The base set-up comes first because it checks the scratch directory that the product is
    // written to.
    void SetUp() override
    {
        PipeTest::SetUp();
        m_product = writeProduct("warn.ovda", gen::warnProduct({richEvent()}));
    }
    // Path of a valid one-event product, so that the outcome of a case depends on its arguments
    // and not on its input.
    std::string m_product;
};

// Help is printed when asked for, even with a good input, and also when no input is named, as with
// "-o" alone. It goes to standard output whatever "-o" says, and the named file is not created.
TEST_F(PipeCommandLine, HelpListing)
{
    for (const Pipe& pipe : pipes()) {
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {}, {"--help"}, {"-h", m_product}, {"--help", "-o", path("out")}, {"-o", path("out")}}) {
            SCOPED_TRACE(std::string(pipe.name) + " " + std::to_string(args.size()));
            const ProgramResult r = run(pipe.path, args);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            // Searching backwards from position 0 can match only at the start, so this tests the
            // prefix.
            EXPECT_EQ(r.out.rfind("Allowed options:\n", 0), 0u) << r.out;
            EXPECT_NE(r.out.find("\nGeneric:\n"), std::string::npos);
            for (const char* line :
                 {"-v [ --version ]", "print pipe version", "-h [ --help ]", "produce help message",
                  "-i [ --ip ] arg", "full path to input file", "-o [ --op ] arg (=-)",
                  "full path to output file, default `-`, stdout", "This pipe options:"}) {
                EXPECT_NE(r.out.find(line), std::string::npos) << line;
            }
            // "--if" and "--device" are accepted on the command line but must stay out of the
            // listing.
            EXPECT_EQ(r.out.find("--if"), std::string::npos);
            EXPECT_EQ(r.out.find("device"), std::string::npos);
            EXPECT_EQ(r.out.find("Deprecated"), std::string::npos);
            EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");
            EXPECT_FALSE(exists("out"));
        }
    }
}

// The version is printed whether it comes before or after the help option, and with an input
// present nothing is converted. "--vers" shows that an unambiguous shortened name is enough.
TEST_F(PipeCommandLine, VersionWinsOverEverything)
{
    for (const Pipe& pipe : pipes()) {
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"--version"},
                                                   {"-v", "--help"},
                                                   {"-h", "-v"},
                                                   {m_product, "-v", "-o", path("out")},
                                                   {"--vers"}}) {
            SCOPED_TRACE(std::string(pipe.name) + " " + args.front());
            const ProgramResult r = run(pipe.path, args);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "1.0\n");
            EXPECT_EQ(r.err, "");
            EXPECT_FALSE(exists("out"));
        }
    }
}

// The missing file would make a run fail if it were opened, so status 0 proves that it was not.
// "--if" and "-d" must also take their values with them: if "7" or the missing path were left
// over, it would count as the first input. An unknown option such as "--colour=red" is passed
// over.
TEST_F(PipeCommandLine, InputsAndIgnoredOptions)
{
    const std::string missing = path("missing.ovda");
    for (const Pipe& pipe : pipes()) {
        // The first input is converted, later ones are not opened.
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{m_product, missing},
                                                   {"-i", m_product, missing},
                                                   {"--ip=" + m_product, "-i", missing},
                                                   {"--colour=red", m_product},
                                                   {"--if", missing, "-d", "7", m_product},
                                                   {"--device=3", "--if=" + missing, "-i" + m_product}}) {
            SCOPED_TRACE(std::string(pipe.name) + " " + args.front());
            const ProgramResult r = run(pipe.path, args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_FALSE(r.out.empty());
        }
    }
}

// Ignored options still have to be well formed: "-d" given twice is an error, just as "--op" is,
// though inputs may repeat. "--help" takes no value, and "--i" is refused because it could mean
// "--ip" or "--if".
TEST_F(PipeCommandLine, RejectedCommandLinesEndWithStatus255)
{
    for (const Pipe& pipe : pipes()) {
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{m_product, "-o"},
                                                   {"-i"},
                                                   {m_product, "--op", path("a"), "--op", path("b")},
                                                   {m_product, "-d", "1", "-d", "2"},
                                                   {"--help=yes", m_product},
                                                   {"--i", m_product}}) {
            SCOPED_TRACE(std::string(pipe.name) + " " + args.back());
            const ProgramResult r = run(pipe.path, args);
            EXPECT_EQ(r.status, 255);
            EXPECT_NE(r.err, "");
            EXPECT_EQ(r.out, "");
            // A repeated output option must fail before either file is created.
            EXPECT_FALSE(exists("a"));
            EXPECT_FALSE(exists("b"));
        }
    }
}

} // namespace

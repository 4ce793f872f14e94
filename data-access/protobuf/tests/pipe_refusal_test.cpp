// What both pipes refuse, and how they fail on broken input and output.
#include "pipe_test_support.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace ozk::pipetest;

// The line break is part of the text because expectFailure compares the very end of standard
// error.
const std::string kRefusal = "This pipe only handles OVDA WARN products!\n";

class PipeRefusal : public PipeTest {
protected:
    // Runs every pipe with the input and "-o out"; each must fail with status
    // 255, end its standard error with `message` (or say anything when empty)
    // and write nothing.
    void expectFailure(const std::string& input, const std::string& message, const std::string& what)
    {
        for (const Pipe& pipe : pipes()) {
            SCOPED_TRACE(std::string(pipe.name) + ": " + what);
            for (const char* output : {"-", "out"}) {
                // The file name is turned into a scratch directory path, where the exists check
                // below looks for it; "-" has to reach the pipe unchanged.
                const std::string op = std::string(output) == "-" ? "-" : path(output);
                const ProgramResult r = run(pipe.path, {input, "-o", op});
                EXPECT_EQ(r.status, 255) << r.err;
                if (message.empty()) {
                    EXPECT_NE(r.err, "");
                } else {
                    // The product library may report header values on standard error first.
                    ASSERT_GE(r.err.size(), message.size()) << r.err;
                    // The size check before this keeps the subtraction from wrapping below zero
                    // when the output is shorter than the message.
                    EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);
                }
                EXPECT_EQ(r.out, "");
                // No output file may be left behind, so the input has to be loaded and checked
                // before the output is opened.
                EXPECT_FALSE(exists("out"));
            }
        }
    }
};

// Each product is readable but of the wrong kind, so the fixed refusal is expected and not a
// reader error. The TRACK case differs from an acceptable WARN product without events in its
// header type alone.
TEST_F(PipeRefusal, OnlySingleSectionWarnEventProducts)
{
    gen::ProductImage sectioned = gen::warnProduct({richEvent()});
    sectioned.sections.push_back(gen::section({{"extra.key", "1"}}, {}));
    expectFailure(writeProduct("sectioned.ovda", sectioned), kRefusal, "WARN with an extended section");

    gen::ProductImage track = gen::warnProduct({});
    track.header.productType(6);
    expectFailure(writeProduct("track.ovda", track), kRefusal, "TRACK event product");

    expectFailure(writeProduct("scalar.ovda", gen::sampleProduct()), kRefusal, "scalar product");
}

// The reader drops a broken extended section; the pipes still see that the
// product has one and refuse it whole.
TEST_F(PipeRefusal, BrokenExtendedSectionsAreRefusedWhole)
{
    gen::ProductImage warn = gen::warnProduct({richEvent()});
    warn.sections.push_back(gen::section({{"extra.key", "1"}}, gen::Bytes(8, 'd')));
    // Some kinds appear twice with different arguments, which is why the file names below carry
    // both numbers. The exact refusal text is required: it shows that the pipe noticed the dropped
    // section, rather than converting section 0 alone or passing on a reader error.
    const std::vector<std::pair<gen::Malformation, std::int64_t>> broken = {
        {gen::Malformation::TextWithoutMarker, 0},   {gen::Malformation::SectionSizeMissing, 0},
        {gen::Malformation::SectionSizeNegative, 1}, {gen::Malformation::SectionSizeNegative, 8},
        {gen::Malformation::SectionSizePastEnd, 0},  {gen::Malformation::SectionSizePastEnd, 100000},
        {gen::Malformation::SectionSizeHuge, 0},     {gen::Malformation::TextWithoutTerminator, 0},
    };
    for (const auto& [kind, arg] : broken) {
        const std::string name =
            "broken-" + std::to_string(static_cast<int>(kind)) + "-" + std::to_string(arg);
        expectFailure(writeInput(name + ".ovda", gen::malformed(warn, kind, arg)), kRefusal, name);
    }
    // A marker byte that is not there at all: the data follow the padding.
    gen::ProductImage unmarked = warn;
    unmarked.sections[0].marker = -1;
    expectFailure(writeProduct("unmarked.ovda", unmarked), kRefusal, "no marker byte");
}

// The header's count and the stored bytes are changed independently. With 300 bytes to a record, a
// count of 2 needs 600, so 300 is refused, and a count of 0 does not excuse a record that is
// there. No message is given, so any error text will do.
TEST_F(PipeRefusal, EventCountMustMatchTheData)
{
    struct Case {
        const char* name;
        std::int16_t count;
        std::size_t dataBytes;
    };
    const std::vector<Case> cases = {
        {"count above the records", 5, 300},  {"negative count", -1, 300},
        {"zero count with a record", 0, 300}, {"partial record", 1, 150},
        {"two counted, one stored", 2, 300},  {"count with no data", 1, 0},
    };
    for (const Case& c : cases) {
        gen::ProductImage product = gen::warnProduct({richEvent()});
        product.header.eventCount(c.count);
        product.data0.resize(c.dataBytes);
        expectFailure(writeProduct(std::string(c.name) + ".ovda", product), "", c.name);
    }
}

TEST_F(PipeRefusal, UnreadableInput)
{
    expectFailure(path("missing.ovda"), "Failed to open input file " + path("missing.ovda") + " !\n",
                  "missing file");
    // A directory must give the same message as a missing file, not a later read error.
    expectFailure(m_dir.path(), "Failed to open input file " + m_dir.path() + " !\n", "directory");
    expectFailure(writeInput("empty.ovda", {}), "", "empty file");
    expectFailure(writeInput("text.ovda", gen::Bytes(5000, 'x')), "", "not a product file");

    // Two records fill 600 bytes after the header, so 450 bytes past it is the middle of the
    // second record. These files fail in the product reader, whose wording is left open here.
    const gen::ProductImage warn = gen::warnProduct({richEvent(), plainEvent(5, "b")});
    const std::size_t header = warn.header.size();
    const std::vector<std::pair<gen::Malformation, std::int64_t>> broken = {
        {gen::Malformation::Truncated, 100},
        {gen::Malformation::Truncated, static_cast<std::int64_t>(header) + 450},
        {gen::Malformation::TotalZero, 0},
        {gen::Malformation::TotalNegative, 1},
        {gen::Malformation::TotalBeyondFile, 10},
        {gen::Malformation::TotalHuge, 0},
        {gen::Malformation::ExtOffsetBeforeHeader, 100},
    };
    for (const auto& [kind, arg] : broken) {
        const std::string name =
            "malformed-" + std::to_string(static_cast<int>(kind)) + "-" + std::to_string(arg);
        expectFailure(writeInput(name, gen::malformed(warn, kind, arg)), "", name);
    }
}

// Goes through the generator's named malformations without saying which of them are fatal. Either
// outcome is allowed if it is consistent: success with an output file and a silent standard error,
// or status 255 with a message and no file. A crash fits neither.
TEST_F(PipeRefusal, BrokenExtendedSectionsNeverCrash)
{
    gen::ProductImage warn = gen::warnProduct({richEvent()});
    warn.sections.push_back(gen::section({{"extra.key", "1"}}, gen::Bytes(8, 'd')));
    for (const auto& [kind, name] : gen::malformationNames()) {
        const std::string file = writeInput(name + ".ovda", gen::malformed(warn, kind, 1));
        for (const Pipe& pipe : pipes()) {
            SCOPED_TRACE(std::string(pipe.name) + ": " + name);
            const ProgramResult r = run(pipe.path, {file, "-o", path("out")});
            if (r.status == 0) {
                EXPECT_EQ(r.err, "");
                EXPECT_TRUE(exists("out"));
            } else {
                EXPECT_EQ(r.status, 255);
                EXPECT_NE(r.err, "");
                EXPECT_FALSE(exists("out"));
            }
            // Both pipes write to the same name, so a file left by the first would spoil the check
            // that the second wrote none.
            std::filesystem::remove(path("out"));
        }
    }
}

// Covers an output that cannot be opened and outputs that open but cannot be written, both as a
// named file and as standard output. The input is valid, so the failure can only come from the
// output side.
TEST_F(PipeRefusal, OutputFailuresAreReported)
{
    const std::string input = writeProduct("warn.ovda", gen::warnProduct({richEvent()}));
    for (const Pipe& pipe : pipes()) {
        SCOPED_TRACE(pipe.name);
        ProgramResult r = run(pipe.path, {input, "-o", path("no-dir/out")});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "Failed to open output file " + path("no-dir/out") + " !\n");

        // On Linux this device opens normally and fails writes with "no space left", so the error
        // shows up only when data are written or flushed.
        r = run(pipe.path, {input, "-o", "/dev/full"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "Failed to write output file /dev/full !\n");

        ChildOptions full;
        full.stdoutPath = "/dev/full";
        r = run(pipe.path, {input}, full);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "Failed to write to standard output!\n");

        int fds[2];
        // Close-on-exec keeps the child from inheriting these descriptors themselves. The read end
        // is closed before the run, since otherwise the pipe's buffer could take the output and
        // the write would succeed.
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        close(fds[0]); // nobody reads
        ChildOptions closed;
        closed.stdoutFd = fds[1];
        // Writing to a pipe without a reader raises SIGPIPE, which ends a process by default.
        // Expecting status 255 and a message means the program has to get the write error instead.
        r = run(pipe.path, {input, "-o", "-"}, closed);
        // Closes the test's own copy, which would otherwise stay open on each turn of the loop.
        close(fds[1]);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "Failed to write to standard output!\n");
    }
}

} // namespace

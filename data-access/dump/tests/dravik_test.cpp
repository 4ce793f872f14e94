// dravik run as a program on payload lists that the tests write.
#include "payload_list_builder.h"

#include <ozk/testkit/ChildProcess.h>
#include <ozk/testkit/ScratchDir.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace pb = ozk::pb;
using namespace ozk::dump::testing;
using ozk::testing::ProgramResult;
using ozk::testing::readFile;
using ozk::testing::runProgram;

// Compared as a whole with standard error, so it has to match the program's usage text character
// by character.
const char* const kUsage = "Dump all found data buffers from a file extracting them into a directory. "
                           "Values are in ASCII format, delimited by newlines.\n\n"
                           "Expected input file name as first argument, output directory as the second!\n";
// The index -1 as an unsigned 64-bit number, 2^64 - 1: the sweep index in file names when no sweep
// header came before the data.
const std::string kMaxIndex = "18446744073709551615";

// Runs the built program as a child process on an input file and an output directory that lie side
// by side in a scratch directory. A test builds a payload list, passes it to run() and then
// compares the exit status, the standard error text and the exact set of files in the output
// directory.
class Dravik : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With an empty path m_out would be "/out", and clearOutput() would delete that directory.
        // A failed ASSERT leaves SetUp before this can happen.
        ASSERT_FALSE(m_dir.path().empty());
        m_out = m_dir.path() + "/out";
        m_input = m_dir.path() + "/input.bin";
        clearOutput();
    }

    // An empty output directory, for each case of a table.
    void clearOutput()
    {
        // Removing the directory itself also clears subdirectories that a case has made, and it
        // does not matter if the directory is not there yet.
        fs::remove_all(m_out);
        fs::create_directory(m_out);
    }

    void writeInput(const std::string& bytes)
    {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the program starts.
        std::ofstream(m_input, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    ProgramResult run(const pb::PayloadList& list)
    {
        // The partial form lets a test use payloads whose required fields are unset.
        writeInput(list.SerializePartialAsString());
        return runArgs({m_input, m_out});
    }

    // DRAVIK_PATH is a macro that has to be defined by the build as the path of the program under
    // test.
    ProgramResult runArgs(const std::vector<std::string>& args) { return runProgram(DRAVIK_PATH, args); }

    // The names directly inside the directory, subdirectories included but not entered. An empty
    // argument stands for the output directory.
    std::set<std::string> outputFiles(const std::string& dir = "") const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.empty() ? m_out : dir)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    std::string output(const std::string& name) const { return readFile(m_out + "/" + name); }

    // The complete set for one written buffer, so comparing it with outputFiles() also reveals
    // files that should not be there.
    static std::set<std::string> threeFiles(const std::string& base)
    {
        return {base + ".compressed", base + ".uncompressed", base + ".uncompressed-ascii"};
    }

    ozk::testing::ScratchDir m_dir;
    std::string m_out;
    std::string m_input;
};

TEST_F(Dravik, WrongArgumentCountPrintsUsage)
{
    // The program needs argc 3, its own name included; these cases give it 1, 2 and 4.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"only-one"}, {"a", "b", "c"}}) {
        const ProgramResult r = runArgs(args);
        EXPECT_EQ(r.status, 1) << args.size();
        EXPECT_EQ(r.err, kUsage);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Dravik, WritesStoredExpandedAndTextFiles)
{
    // The values lie on both sides of the signed limit: 32767 stays as it is, 32768 becomes
    // -32768, 40000 - 65536 = -25536 and 65535 becomes -1.
    const std::string samples = samplesLittleEndian({0, 1, 32767, 32768, 40000, 65535, 7});
    const std::string stored = lz4Compress(samples);
    pb::PayloadList list;
    addDescriptor(list, makeUuid(5, -6), "DBZH");
    addHeader(list, pb::Payload::SWEEP_HEADER);
    addSweepData(list, makeUuid(5, -6), stored, static_cast<std::int32_t>(samples.size()));

    const ProgramResult r = run(list);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(outputFiles(), threeFiles("SWEEP0-DBZH"));
    // The stored file must be the LZ4 block byte for byte, not a block compressed anew.
    EXPECT_EQ(output("SWEEP0-DBZH.compressed"), stored);
    EXPECT_EQ(output("SWEEP0-DBZH.uncompressed"), samples);
    EXPECT_EQ(output("SWEEP0-DBZH.uncompressed-ascii"), "0\n1\n32767\n-32768\n-25536\n-1\n7\n");
}

TEST_F(Dravik, EmptyInputAndBarePayloadWriteNothing)
{
    pb::Payload bare;
    bare.set_type(pb::Payload::PRODUCT);
    bare.mutable_product()->set_type(pb::Product::WARN);
    // Zero bytes are a valid list without payloads. The wire format does not name its message
    // type, so a lone payload's bytes can be read as a list too; here that must succeed without
    // yielding any buffer.
    for (const std::string& bytes : {std::string(), bare.SerializeAsString()}) {
        writeInput(bytes);
        const ProgramResult r = runArgs({m_input, m_out});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(outputFiles().empty());
    }
}

TEST_F(Dravik, SweepIndexFollowsSweepHeadersOnly)
{
    // One sample, 2 bytes, which is the size stated for each buffer below.
    const std::string block = literalBlock(samplesLittleEndian({1}));
    pb::PayloadList list;
    addDescriptor(list, makeUuid(1, 1), "A");
    addSweepData(list, makeUuid(1, 1), block, 2); // before any sweep header
    addHeader(list, pb::Payload::RAY_HEADER);
    addHeader(list, pb::Payload::SWEEP_HEADER);
    // Neither this ray header nor the volume header after it may move the sweep index, so the
    // first B buffer belongs to sweep 0 and the second, after one more sweep header, to sweep 1.
    addHeader(list, pb::Payload::RAY_HEADER);
    addHeader(list, pb::Payload::VOLUME_HEADER);
    addDescriptor(list, makeUuid(2, 2), "B");
    addSweepData(list, makeUuid(2, 2), block, 2);
    addHeader(list, pb::Payload::SWEEP_HEADER);
    addSweepData(list, makeUuid(2, 2), block, 2);

    const ProgramResult r = run(list);
    EXPECT_EQ(r.status, 0);
    // The A buffer comes while the index is still -1.
    std::set<std::string> expected = threeFiles("SWEEP" + kMaxIndex + "-A");
    for (const char* base : {"SWEEP0-B", "SWEEP1-B"}) {
        const auto more = threeFiles(base);
        expected.insert(more.begin(), more.end());
    }
    EXPECT_EQ(outputFiles(), expected);
}

TEST_F(Dravik, DataWithoutEarlierMatchingDescriptorIsSkipped)
{
    // The UUID a descriptor is stored under, the UUID the data refer to, and whether the
    // descriptor comes ahead of the data.
    struct Case {
        const char* name;
        pb::UUID descriptor;
        pb::UUID reference;
        bool descriptorFirst;
    };
    // The table is filled while the list is replayed, so a descriptor after its data is no help.
    // The other cases show that both halves of a UUID count, and so does their order.
    const std::vector<Case> cases = {
        {"descriptor after its data", makeUuid(3, 4), makeUuid(3, 4), false},
        {"lower half differs", makeUuid(3, 4), makeUuid(9, 4), true},
        {"upper half differs", makeUuid(3, 4), makeUuid(3, 9), true},
        {"halves swapped", makeUuid(3, 4), makeUuid(4, 3), true},
    };
    const std::string block = literalBlock(samplesLittleEndian({1}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearOutput();
        pb::PayloadList list;
        addHeader(list, pb::Payload::SWEEP_HEADER);
        if (c.descriptorFirst)
            addDescriptor(list, c.descriptor, "V");
        addSweepData(list, c.reference, block, 2);
        if (!c.descriptorFirst)
            addDescriptor(list, c.descriptor, "V");
        // A later buffer of a known descriptor is still written.
        addDescriptor(list, makeUuid(-7, -7), "W");
        addSweepData(list, makeUuid(-7, -7), block, 2);

        const ProgramResult r = run(list);
        // A buffer without a descriptor is only a notice; it does not make the run fail.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "Skipping sweep, no moment descriptor found!\n");
        // Only W may appear: the skipped buffer must not leave a file under the label V.
        EXPECT_EQ(outputFiles(), threeFiles("SWEEP0-W"));
    }
}

TEST_F(Dravik, LaterDescriptorReplacesEarlierAndSameNamesAreOverwritten)
{
    pb::PayloadList list;
    addHeader(list, pb::Payload::SWEEP_HEADER);
    addDescriptor(list, makeUuid(1, 2), "OLD");
    addDescriptor(list, makeUuid(1, 2), "NEW");
    addDescriptor(list, makeUuid(3, 3), "NEW");
    // Both buffers resolve to the label NEW in sweep 0 and thus to the same three files. The
    // second is longer and written last, so its samples 22 and 23 are what remains.
    addSweepData(list, makeUuid(1, 2), literalBlock(samplesLittleEndian({11})), 2);
    addSweepData(list, makeUuid(3, 3), literalBlock(samplesLittleEndian({22, 23})), 4);

    const ProgramResult r = run(list);
    EXPECT_EQ(r.status, 0);
    // No file carries OLD, because its descriptor had been replaced before any data referred to
    // it.
    EXPECT_EQ(outputFiles(), threeFiles("SWEEP0-NEW"));
    EXPECT_EQ(output("SWEEP0-NEW.uncompressed-ascii"), "22\n23\n");
}

TEST_F(Dravik, BufferFormatChecksFailTheRunInOrder)
{
    // The change is applied to the buffer of an otherwise good sweep; the message is the whole
    // expected standard error. Lambdas without captures convert to the plain function pointer.
    struct Case {
        const char* name;
        void (*change)(pb::DataBuffer*);
        const char* message;
    };
    // The cases with two faults fix the order of the checks: endianness is reported before the
    // sample type, and the type before the compression.
    const std::vector<Case> cases = {
        {"big endian", [](pb::DataBuffer* b) { b->set_endian(pb::DataBuffer::BIG); },
         "Only little endian handled!\n"},
        {"unknown endianness set",
         [](pb::DataBuffer* b) { b->set_endian(pb::DataBuffer::UNKNOWN_ENDIANNESS); },
         "Only little endian handled!\n"},
        {"big endian 8-bit",
         [](pb::DataBuffer* b) {
             b->set_endian(pb::DataBuffer::BIG);
             b->set_type(pb::DataBuffer::UINT8);
         },
         "Only little endian handled!\n"},
        {"8-bit", [](pb::DataBuffer* b) { b->set_type(pb::DataBuffer::UINT8); },
         "Only 16-bit integer types handled!\n"},
        {"8-bit uncompressed",
         [](pb::DataBuffer* b) {
             b->set_type(pb::DataBuffer::UINT8);
             b->clear_compression();
         },
         "Only 16-bit integer types handled!\n"},
        {"compression unset", [](pb::DataBuffer* b) { b->clear_compression(); },
         "Only LZ4 compression handled!\n"},
        {"unknown compression",
         [](pb::DataBuffer* b) { b->set_compression(pb::DataBuffer::UNKNOWN_COMPRESSION); },
         "Only LZ4 compression handled!\n"},
    };
    const std::string block = literalBlock(samplesLittleEndian({1}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearOutput();
        pb::PayloadList list;
        addDescriptor(list, makeUuid(1, 1), "good");
        addDescriptor(list, makeUuid(2, 2), "bad");
        addHeader(list, pb::Payload::SWEEP_HEADER);
        addSweepData(list, makeUuid(1, 1), block, 2);
        // addSweepData returns the buffer it has added, so the case can alter it in place.
        c.change(addSweepData(list, makeUuid(2, 2), block, 2));
        addSweepData(list, makeUuid(1, 1), block, 2); // never reached

        const ProgramResult r = run(list);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.err, c.message);
        // The good buffer's files were finished before the failure and stay; the bad buffer must
        // add none, because its format is checked before a file is opened.
        EXPECT_EQ(outputFiles(), threeFiles("SWEEP0-good"));
    }
}

TEST_F(Dravik, UncompressedSizeAgainstBlockContent)
{
    const std::string content = "abcdefghij"; // ten bytes
    // A stored block and the size stated for it, with either the start of the error message or the
    // expected contents of the files. An empty text means that the text file is not compared.
    struct Case {
        const char* name;
        std::string stored;
        std::int32_t size;
        const char* error;    // nullptr: success
        std::string expanded; // on success
        std::string text;     // on success
    };
    // A stated size may be smaller than the content but not larger. In the errors, -1 marks a size
    // refused in advance, while 10 and 4 are the bytes the decoder did produce. The last case
    // shows that the size bound does not refuse a very dense block made by the library itself.
    const std::vector<Case> cases = {
        {"exact", literalBlock(content), 10, nullptr, content, ""},
        {"smaller keeps the first bytes", literalBlock(content), 4, nullptr, "abcd", ""},
        {"odd size leaves the last byte out of the text", literalBlock(samplesLittleEndian({300, 5})), 3,
         nullptr, samplesLittleEndian({300, 5}).substr(0, 3), "300\n"},
        {"zero", literalBlock(content), 0, nullptr, "", ""},
        {"compressed by the library", lz4Compress(std::string(1000, 'x')), 1000, nullptr,
         std::string(1000, 'x'), ""},
        {"larger than the content", literalBlock(content), 11, "LZ4 decompression failed: 10\n", "", ""},
        {"negative", literalBlock(content), -2, "LZ4 decompression failed: -1\n", "", ""},
        {"empty block", "", 2, "LZ4 decompression failed: -1\n", "", ""},
        {"truncated block", literalBlock(content).substr(0, 5), 10, "LZ4 decompression failed: ", "", ""},
        {"malformed block", std::string("\x0f\x01\x00", 3), 20, "LZ4 decompression failed: ", "", ""},
        // What 5 stored bytes can expand to at the most: 255 * 5 - 746 = 529.
        {"at the most the stored bytes can hold", literalBlock("abcd"), 529, "LZ4 decompression failed: 4\n",
         "", ""},
        {"beyond what the stored bytes can hold", literalBlock("abcd"), 530, "LZ4 decompression failed: -1\n",
         "", ""},
        {"2^31 - 1 from five bytes", literalBlock("abcd"), 2147483647, "LZ4 decompression failed: -1\n", "",
         ""},
        {"empty block stating one byte", "", 1, "LZ4 decompression failed: -1\n", "", ""},
        {"the library's densest block", lz4Compress(std::string(1 << 20, '\0')), 1 << 20, nullptr,
         std::string(1 << 20, '\0'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearOutput();
        pb::PayloadList list;
        addDescriptor(list, makeUuid(1, 1), "L");
        addSweepData(list, makeUuid(1, 1), c.stored, c.size);

        const ProgramResult r = run(list);
        // The lists have no sweep header, so the index in the names is that of -1.
        const std::string base = "SWEEP" + kMaxIndex + "-L";
        if (c.error == nullptr) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(outputFiles(), threeFiles(base));
            EXPECT_EQ(output(base + ".compressed"), c.stored);
            EXPECT_EQ(output(base + ".uncompressed"), c.expanded);
            if (!c.text.empty()) {
                EXPECT_EQ(output(base + ".uncompressed-ascii"), c.text);
            }
        } else {
            EXPECT_NE(r.status, 0);
            // rfind from position 0 tests for a prefix, which lets a case leave out the number
            // that the library returns.
            EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
            // Decompression precedes the first file, so not even the stored block is written on
            // failure.
            EXPECT_TRUE(outputFiles().empty());
        }
    }
}

TEST_F(Dravik, RayDataEndsTheRunAfterEarlierSweeps)
{
    pb::PayloadList list;
    addDescriptor(list, makeUuid(1, 1), "R");
    addHeader(list, pb::Payload::SWEEP_HEADER);
    addSweepData(list, makeUuid(1, 1), literalBlock(samplesLittleEndian({1})), 2);
    // The descriptor is known, yet a ray buffer ends the run in any case, so the second sweep is
    // not reached.
    addRayData(list, makeUuid(1, 1));
    addHeader(list, pb::Payload::SWEEP_HEADER);
    addSweepData(list, makeUuid(1, 1), literalBlock(samplesLittleEndian({1})), 2);

    const ProgramResult r = run(list);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, "Not implemented!\n");
    // The files of the first sweep stay, and no SWEEP1-R appears.
    EXPECT_EQ(outputFiles(), threeFiles("SWEEP0-R"));
}

TEST_F(Dravik, LabelsThatWouldLeaveTheOutputDirectoryAreRefused)
{
    // The explicit length 3 keeps the NUL and the y, which a plain C string would lose.
    const std::vector<std::string> unsafe = {"a/b", "../escape", "/abs", ".", "..", std::string("x\0y", 3)};
    const std::string block = literalBlock(samplesLittleEndian({1}));
    for (const std::string& label : unsafe) {
        SCOPED_TRACE(label);
        clearOutput();
        // With this directory in place, the label "a/b" would lead to a path that can really be
        // created, "SWEEP0-a/b.compressed". Without it the open would fail anyway and the case
        // would show nothing about the label check.
        fs::create_directory(m_out + "/SWEEP0-a");
        pb::PayloadList list;
        addHeader(list, pb::Payload::SWEEP_HEADER);
        addDescriptor(list, makeUuid(1, 1), label);
        addSweepData(list, makeUuid(1, 1), block, 2);
        addDescriptor(list, makeUuid(2, 2), "ok");
        addSweepData(list, makeUuid(2, 2), block, 2);

        const ProgramResult r = run(list);
        // Unlike an unknown descriptor, a refused label makes the run fail, but the buffer after
        // it is still written.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Skipping sweep, data label not usable in a file name!\n");
        std::set<std::string> expected = threeFiles("SWEEP0-ok");
        expected.insert("SWEEP0-a");
        EXPECT_EQ(outputFiles(), expected);
        EXPECT_TRUE(fs::is_empty(m_out + "/SWEEP0-a"));
        // Nothing may have been created beside the output directory either.
        EXPECT_EQ(outputFiles(m_dir.path()), (std::set<std::string>{"out", "input.bin"}));
    }
}

TEST_F(Dravik, OrdinaryLabelsStayUnchanged)
{
    // Labels near the refused ones that must pass: the empty label gives "SWEEP0-.compressed",
    // leading or inner dots are harmless after the prefix, and bytes beyond ASCII are kept as they
    // are.
    const std::vector<std::string> labels = {"", "..x", "a.b", "-", "with space", "\xc3\xa4\xc3\xb6"};
    const std::string block = literalBlock(samplesLittleEndian({1}));
    pb::PayloadList list;
    addHeader(list, pb::Payload::SWEEP_HEADER);
    std::set<std::string> expected;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // The loop index is the lower half of the UUID, so each label has its own descriptor.
        addDescriptor(list, makeUuid(static_cast<std::int64_t>(i), 0), labels[i]);
        addSweepData(list, makeUuid(static_cast<std::int64_t>(i), 0), block, 2);
        const auto files = threeFiles("SWEEP0-" + labels[i]);
        expected.insert(files.begin(), files.end());
    }
    const ProgramResult r = run(list);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(outputFiles(), expected);
}

TEST_F(Dravik, OutputDirectoryAsGiven)
{
    pb::PayloadList list;
    addDescriptor(list, makeUuid(1, 1), "T");
    addHeader(list, pb::Payload::SWEEP_HEADER);
    addSweepData(list, makeUuid(1, 1), literalBlock(samplesLittleEndian({1})), 2);
    writeInput(list.SerializeAsString());

    // The program joins directory and name with "/", which gives a double slash here; POSIX paths
    // treat it as one.
    const ProgramResult r = runArgs({m_input, m_out + "/"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(outputFiles(), threeFiles("SWEEP0-T"));
}

TEST_F(Dravik, FilesThatCannotBeWrittenAreNamedAndTheRestIsDumped)
{
    // A regular file used where a directory is expected, so that opening anything below it fails.
    const std::string notADirectory = m_dir.path() + "/plain-file";
    std::ofstream(notADirectory) << "x";
    struct Case {
        const char* name;
        std::string outDir;
        std::string label;
        std::vector<std::string> unwritten; // suffixes of the label's files that cannot be written
        bool othersWritten;                 // the buffers around it are written
    };
    const std::vector<std::string> all = {".compressed", ".uncompressed", ".uncompressed-ascii"};
    // A file name holds at most 255 bytes; "SWEEP0-" takes 7 of them.
    const std::vector<Case> cases = {
        {"label of 232 characters", m_out, std::string(232, 'L'), {".uncompressed-ascii"}, true},
        {"label of 300 characters", m_out, std::string(300, 'L'), all, true},
        {"label of 5000 characters", m_out, std::string(5000, 'L'), all, true},
        {"output directory missing", m_dir.path() + "/missing", "L", all, false},
        {"output directory is a file", notADirectory, "L", all, false},
        {"output directory below a file", notADirectory + "/out", "L", all, false},
    };
    const std::string block = literalBlock(samplesLittleEndian({1, 2}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearOutput();
        pb::PayloadList list;
        addHeader(list, pb::Payload::SWEEP_HEADER);
        addDescriptor(list, makeUuid(1, 1), "before");
        addDescriptor(list, makeUuid(2, 2), c.label);
        addDescriptor(list, makeUuid(3, 3), "after");
        // Each list surrounds the buffer under test with an ordinary one on either side, to show
        // whether the run goes on after a failure.
        for (int id = 1; id <= 3; ++id)
            addSweepData(list, makeUuid(id, id), block, 4);
        writeInput(list.SerializeAsString());

        const ProgramResult r = runArgs({m_input, c.outDir});
        // The run reaches its end, but one unwritten file is enough for exit status 1.
        EXPECT_EQ(r.status, 1);
        std::string messages;
        // Adds the expected messages for one label, in the order in which the program writes its
        // files.
        const auto failed = [&](const std::string& label, const std::vector<std::string>& suffixes) {
            for (const std::string& suffix : suffixes) {
                messages += "Failed to write output file " + c.outDir + "/SWEEP0-" + label + suffix + " !\n";
            }
        };
        failed("before", c.othersWritten ? std::vector<std::string>{} : all);
        failed(c.label, c.unwritten);
        failed("after", c.othersWritten ? std::vector<std::string>{} : all);
        // The whole text is compared, so the number and order of the messages count as well.
        EXPECT_EQ(r.err, messages);

        if (!c.othersWritten) {
            EXPECT_FALSE(fs::is_directory(c.outDir)); // nothing creates it
            EXPECT_TRUE(outputFiles().empty());
            // The plain file must not have been truncated or replaced by the attempts to write
            // below it.
            EXPECT_EQ(readFile(notADirectory), "x");
            continue;
        }
        std::set<std::string> expected = threeFiles("SWEEP0-before");
        for (const std::string& suffix : all) {
            // Files of the long label whose names do fit are still expected, such as the first two
            // of the 232-character case.
            if (std::find(c.unwritten.begin(), c.unwritten.end(), suffix) == c.unwritten.end()) {
                expected.insert("SWEEP0-" + c.label + suffix);
            }
        }
        const auto after = threeFiles("SWEEP0-after");
        expected.insert(after.begin(), after.end());
        EXPECT_EQ(outputFiles(), expected);
        // The buffer after the failure is checked for its content too, not just for its file
        // names.
        EXPECT_EQ(output("SWEEP0-after.uncompressed-ascii"), "1\n2\n");
    }
}

TEST_F(Dravik, TextFileHoldsEverySampleInOrder)
{
    // Every 16-bit value, then again in reverse: many pieces of text.
    std::vector<std::uint16_t> values;
    // The counter is wider than 16 bits because a 16-bit one would wrap to 0 after 0xffff and the
    // loop would not end.
    for (std::uint32_t v = 0; v <= 0xffff; ++v)
        values.push_back(static_cast<std::uint16_t>(v));
    for (std::uint32_t v = 0; v <= 0xffff; ++v)
        values.push_back(static_cast<std::uint16_t>(0xffff - v));
    // The 131072 samples give at least 262144 characters of text, four pieces of 65536 or more, so
    // lines lost or doubled where one piece ends and the next begins would show. The odd byte
    // belongs in the expanded file but not in the text.
    const std::string samples = samplesLittleEndian(values) + "\x7f"; // and an odd last byte
    std::string expected;
    for (std::uint16_t v : values)
        expected += std::to_string(static_cast<std::int16_t>(v)) + "\n";

    pb::PayloadList list;
    addDescriptor(list, makeUuid(1, 1), "ALL");
    addSweepData(list, makeUuid(1, 1), lz4Compress(samples), static_cast<std::int32_t>(samples.size()));
    const ProgramResult r = run(list);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string base = "SWEEP" + kMaxIndex + "-ALL";
    EXPECT_EQ(output(base + ".uncompressed"), samples);
    EXPECT_EQ(output(base + ".uncompressed-ascii"), expected);
}

TEST_F(Dravik, UnreadableInputFailsCleanly)
{
    // A null message stands for the open failure, whose text contains the path and is put together
    // in the loop.
    struct Case {
        const char* name;
        std::string input;
        const char* message;
    };
    // A sparse file just over 2 GiB takes no disk space.
    const std::string big = m_dir.path() + "/big.bin";
    {
        std::ofstream(big, std::ios::binary);
    }
    // One byte more than the largest int, 2147483647, so the size check must refuse the file
    // before reading it.
    ASSERT_EQ(truncate(big.c_str(), 2147483648LL), 0);
    // Each byte has its continuation bit set, so the first tag has no end.
    std::ofstream(m_dir.path() + "/garbage.bin", std::ios::binary) << "\xff\xff\xff";
    pb::PayloadList incomplete;
    incomplete.add_payload()->set_type(pb::Payload::MOMENT_DESCRIPTOR);
    // Only the lower half of the UUID is set. The encoding is well formed and passes the length
    // walk; it is the parser that refuses it, for the required field it lacks.
    incomplete.mutable_payload(0)->mutable_moment_descriptor()->mutable_uuid()->set_least_significant_bits(1);
    const std::string partial = incomplete.SerializePartialAsString();
    std::ofstream(m_dir.path() + "/partial.bin", std::ios::binary)
        .write(partial.data(), static_cast<std::streamsize>(partial.size()));
    const std::string overlong = overlongNestedList();
    std::ofstream(m_dir.path() + "/overlong.bin", std::ios::binary)
        .write(overlong.data(), static_cast<std::streamsize>(overlong.size()));

    const std::vector<Case> cases = {
        {"missing file", m_dir.path() + "/none.bin", nullptr},
        {"directory", m_dir.path(), nullptr},
        {"over 2 GiB", big, "Failed to read a payload list from file!\n"},
        {"malformed encoding", m_dir.path() + "/garbage.bin", "Failed to read a payload list from file!\n"},
        {"UUID lacking a half", m_dir.path() + "/partial.bin", "Failed to read a payload list from file!\n"},
        {"nested message longer than its holder", m_dir.path() + "/overlong.bin",
         "Failed to read a payload list from file!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult r = runArgs({c.input, m_out});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.status, -1) << "must exit, not crash";
        if (c.message) {
            // A search rather than an exact match, because protobuf can log a line of its own to
            // standard error for a message without its required fields.
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "Failed to open input file " + c.input + " !\n");
        }
        // The input is read and parsed in full before any payload is handled, so none of these
        // cases may leave a file.
        EXPECT_TRUE(outputFiles().empty());
    }
}

} // namespace

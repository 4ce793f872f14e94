// The schema files a program registers are exactly the closure of the roots it
// was built from. Built once per schema set; OZK_SCHEMA_ROOTS names the roots
// (empty: the whole schema).
#include "schema_table.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace {

using namespace ozk::schema_table;

// Walks the imports in the table from the roots, without asking protobuf, so that the result can
// be held against what is registered.
std::set<std::string> expectedFiles()
{
    std::set<std::string> result;
    std::vector<std::string> todo;
    std::istringstream roots(OZK_SCHEMA_ROOTS);
    // The roots are separated by white space; a string of blanks counts as no roots.
    for (std::string root; roots >> root;)
        todo.push_back(root);
    if (todo.empty()) {
        for (const FileRow& row : kFiles)
            result.insert(row.name);
        return result;
    }
    while (!todo.empty()) {
        const std::string name = todo.back();
        todo.pop_back();
        // A file reached a second time, through two importers or a repeated root, is not expanded
        // again. This also ends the loop if imports were circular.
        if (!result.insert(name).second)
            continue;
        // A name that is not in the table stays in the result without imports, and the comparison
        // with the registered files then decides on it.
        for (const FileRow& row : kFiles) {
            if (row.name == name)
                todo.insert(todo.end(), row.imports.begin(), row.imports.end());
        }
    }
    return result;
}

std::set<std::string> registeredSchemaFiles()
{
    std::vector<std::string> names;
    google::protobuf::DescriptorPool::internal_generated_database()->FindAllFileNames(&names);
    std::set<std::string> result;
    for (const std::string& name : names) {
        // Leaves out protobuf's own files, which are not part of the schema table.
        if (name.rfind("google/protobuf/", 0) != 0)
            result.insert(name);
    }
    return result;
}

TEST(SchemaFileSet, RegistersExactlyTheImportClosure)
{
    const std::set<std::string> expected = expectedFiles();
    // Set equality works both ways: it reports a file that was not linked in as well as one that
    // should not be there.
    EXPECT_EQ(registeredSchemaFiles(), expected);
    for (const std::string& name : expected) {
        const auto* file = google::protobuf::DescriptorPool::generated_pool()->FindFileByName(name);
        ASSERT_NE(file, nullptr) << name;
        // Each message type is reachable through the generated factory.
        for (int i = 0; i < file->message_type_count(); ++i) {
            EXPECT_NE(
                google::protobuf::MessageFactory::generated_factory()->GetPrototype(file->message_type(i)),
                nullptr)
                << file->message_type(i)->full_name();
        }
    }
}

TEST(SchemaFileSet, UnimportedFilesOnlyInTheWholeSchema)
{
    const std::set<std::string> expected = expectedFiles();
    // Also true if the named roots happen to reach every file of the table.
    const bool whole = expected.size() == kFiles.size();
    for (const char* name :
         {"component_calibration.proto", "component_comp_info.proto", "pulse_definition.proto"}) {
        const auto* file = google::protobuf::DescriptorPool::generated_pool()->FindFileByName(name);
        EXPECT_EQ(file != nullptr, whole) << name;
        EXPECT_EQ(expected.count(name) == 1, whole) << name;
    }
    // The envelope's closure is everything else.
    if (!whole) {
        // The 3 stands for the names in the loop above; it has to change together with that list.
        EXPECT_EQ(expected.size() + 3, kFiles.size());
    }
}

} // namespace

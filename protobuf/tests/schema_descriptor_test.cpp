// Every file, message, field and enumeration of the compiled schema, read back
// through the generated descriptor pool and compared with the table.
#include "schema_table.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using namespace ozk::schema_table;

// The generated pool holds the descriptors linked into this program, so the tests see the schema
// as compiled and not the .proto sources.
const DescriptorPool& pool()
{
    return *DescriptorPool::generated_pool();
}

// Turns "ozk.pb.Payload.PayloadType" into "Payload.PayloadType". A name outside the package comes
// back in angle brackets, so it cannot pass for one of the schema's own names.
std::string stripPackage(const std::string& fullName)
{
    const std::string prefix = "ozk.pb.";
    return fullName.compare(0, prefix.size(), prefix) == 0 ? fullName.substr(prefix.size())
                                                           : "<" + fullName + ">";
}

// Builds the notation that the type column of the table is compared with: "enum
// Payload.PayloadType", "message UUID", or the plain protobuf name for a scalar, such as "int32".
// Unlike cpp_type(), type() keeps encodings apart, so sint64 and int64 give different texts.
std::string typeOf(const FieldDescriptor& f)
{
    switch (f.type()) {
    case FieldDescriptor::TYPE_ENUM: return "enum " + stripPackage(f.enum_type()->full_name());
    case FieldDescriptor::TYPE_MESSAGE: return "message " + stripPackage(f.message_type()->full_name());
    case FieldDescriptor::TYPE_GROUP: return "group";
    default: return f.type_name();
    }
}

Label labelOf(const FieldDescriptor& f)
{
    switch (f.label()) {
    case FieldDescriptor::LABEL_REQUIRED: return Label::Required;
    case FieldDescriptor::LABEL_REPEATED: return Label::Repeated;
    default: return Label::Optional;
    }
}

// Writes an explicitly declared default as text for comparison with the table. Enumerations give
// the name of the value, not its number. Floating-point defaults are not formatted but come back
// as a marker such as "<default of double>".
std::string defaultOf(const FieldDescriptor& f)
{
    // Without this check a field with no declared default would report the implicit one, such as 0
    // or the first enumeration value, as if the schema had stated it.
    if (!f.has_default_value())
        return "";
    // The cases follow the C++ type because it selects the accessor: calling default_value_int32()
    // on a field of another C++ type is a fatal error in protobuf.
    switch (f.cpp_type()) {
    case FieldDescriptor::CPPTYPE_ENUM: return f.default_value_enum()->name();
    case FieldDescriptor::CPPTYPE_INT32: return std::to_string(f.default_value_int32());
    case FieldDescriptor::CPPTYPE_INT64: return std::to_string(f.default_value_int64());
    case FieldDescriptor::CPPTYPE_UINT32: return std::to_string(f.default_value_uint32());
    case FieldDescriptor::CPPTYPE_UINT64: return std::to_string(f.default_value_uint64());
    case FieldDescriptor::CPPTYPE_BOOL: return f.default_value_bool() ? "true" : "false";
    case FieldDescriptor::CPPTYPE_STRING: return f.default_value_string();
    default: return "<default of " + std::string(f.type_name()) + ">";
    }
}

// Lets a failed comparison print words, as gtest has no readable output for the bare enumeration.
std::string labelName(Label l)
{
    return l == Label::Required ? "required" : l == Label::Repeated ? "repeated" : "optional";
}

TEST(SchemaDescriptor, FilesHaveTheirPackageImportsOptionsAndMessages)
{
    // Gathers the java_package of each file; the check after the loop needs all of them.
    std::set<std::string> javaPackages;
    for (const FileRow& row : kFiles) {
        SCOPED_TRACE(row.name);
        const FileDescriptor* file = pool().FindFileByName(row.name);
        // Must be an ASSERT, since the lines below dereference the pointer. It ends the whole
        // test, so files further down the table are then not looked at.
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->package(), "ozk.pb");
        EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO2);

        std::vector<std::string> imports;
        for (int i = 0; i < file->dependency_count(); ++i)
            imports.push_back(file->dependency(i)->name());
        // Vectors are compared, so the order of the import statements counts too. The same holds
        // for the messages below.
        EXPECT_EQ(imports, row.imports);
        EXPECT_EQ(file->public_dependency_count(), 0);
        EXPECT_EQ(file->weak_dependency_count(), 0);

        std::vector<std::string> messages;
        for (int i = 0; i < file->message_type_count(); ++i)
            messages.push_back(file->message_type(i)->name());
        EXPECT_EQ(messages, row.messages);

        EXPECT_EQ(file->enum_type_count(), 0) << "enumerations are nested in their message";
        EXPECT_EQ(file->extension_count(), 0);
        EXPECT_EQ(file->service_count(), 0);

        const auto& options = file->options();
        // A null javaOuterClassname in the table means that the option must be absent, not merely
        // empty.
        EXPECT_EQ(options.has_java_outer_classname(), row.javaOuterClassname != nullptr);
        if (row.javaOuterClassname) {
            EXPECT_EQ(options.java_outer_classname(), row.javaOuterClassname);
        }
        EXPECT_TRUE(options.has_java_package());
        javaPackages.insert(options.java_package());
        EXPECT_FALSE(options.has_optimize_for());
        EXPECT_EQ(options.uninterpreted_option_size(), 0);
    }
    // Exactly one distinct value must remain. An empty table would fail here as well, with a size
    // of 0.
    EXPECT_EQ(javaPackages.size(), 1u) << "one java_package shared by all files";
}

TEST(SchemaDescriptor, EveryFieldMatchesTheTable)
{
    // Groups the rows by message, as pointers into kFields. Entries are erased once their message
    // has been checked, so what is left at the end belongs to no listed message.
    std::map<std::string, std::vector<const FieldRow*>> byMessage;
    for (const FieldRow& row : kFields)
        byMessage[row.message].push_back(&row);

    for (const FileRow& file : kFiles) {
        for (const std::string& name : file.messages) {
            SCOPED_TRACE(name);
            const auto* message = pool().FindMessageTypeByName("ozk.pb." + name);
            ASSERT_NE(message, nullptr);
            EXPECT_EQ(message->file()->name(), file.name);
            EXPECT_EQ(message->nested_type_count(), 0);
            EXPECT_EQ(message->oneof_decl_count(), 0);
            EXPECT_EQ(message->extension_range_count(), 0);
            EXPECT_EQ(message->reserved_range_count(), 0);
            EXPECT_EQ(message->reserved_name_count(), 0);
            EXPECT_EQ(message->options().uninterpreted_option_size(), 0);

            // operator[] creates an empty entry for a message without rows, so a message without
            // fields is compared with a count of 0.
            const auto& rows = byMessage[name];
            // The count finds fields that the table lacks; the loop finds rows that the schema
            // lacks. Both are needed for a full match.
            EXPECT_EQ(message->field_count(), static_cast<int>(rows.size()));
            for (const FieldRow* row : rows) {
                SCOPED_TRACE(row->name);
                // Looked up by number because that is what identifies a field on the wire; the
                // name is then compared separately, so a renumbered field and a renamed one fail
                // differently.
                const FieldDescriptor* field = message->FindFieldByNumber(row->number);
                ASSERT_NE(field, nullptr) << "no field number " << row->number;
                EXPECT_EQ(field->name(), row->name);
                EXPECT_EQ(labelName(labelOf(*field)), labelName(row->label));
                EXPECT_EQ(typeOf(*field), row->type);
                EXPECT_EQ(defaultOf(*field), row->defaultValue);
                // In proto2 a repeated scalar is unpacked unless the option says otherwise.
                // Turning it on would change the bytes written for these fields.
                EXPECT_FALSE(field->options().has_packed());
                EXPECT_FALSE(field->is_packed());
            }
            // Ends the life of the vector that rows refers to, so it has to come after the field
            // loop.
            byMessage.erase(name);
        }
    }
    for (const auto& [message, rows] : byMessage)
        ADD_FAILURE() << "table lists fields of unknown message " << message;
}

TEST(SchemaDescriptor, EveryEnumerationMatchesTheTable)
{
    std::set<std::string> listed;
    for (const EnumRow& row : kEnums) {
        SCOPED_TRACE(row.name);
        listed.insert(row.name);
        const auto* type = pool().FindEnumTypeByName("ozk.pb." + row.name);
        ASSERT_NE(type, nullptr);
        // Enumerations must be nested in a message; one at file level has no containing type.
        ASSERT_NE(type->containing_type(), nullptr);
        EXPECT_EQ(type->options().has_allow_alias(), false);
        // An ASSERT, because the loop indexes row.values with the positions of the compiled
        // enumeration.
        ASSERT_EQ(type->value_count(), static_cast<int>(row.values.size()));
        for (int i = 0; i < type->value_count(); ++i) {
            EXPECT_EQ(type->value(i)->name(), row.values[i]);
            // The numbers must run 0, 1, 2 and so on in order of declaration. The third listed
            // value has number 2, for example; a gap, an alias or a reordering fails.
            EXPECT_EQ(type->value(i)->number(), i);
        }
    }
    // Every enumeration of the compiled messages is in the table.
    for (const FileRow& file : kFiles) {
        for (const std::string& name : file.messages) {
            const auto* message = pool().FindMessageTypeByName("ozk.pb." + name);
            ASSERT_NE(message, nullptr) << name;
            // Looks at the enumerations directly inside the message. This suffices because
            // EveryFieldMatchesTheTable requires that no message has nested types.
            for (int i = 0; i < message->enum_type_count(); ++i) {
                EXPECT_EQ(listed.count(stripPackage(message->enum_type(i)->full_name())), 1u)
                    << message->enum_type(i)->full_name();
            }
        }
    }
}

TEST(SchemaDescriptor, TableCoversEveryCompiledSchemaMessage)
{
    std::vector<std::string> names;
    // The database lists the registered files by name, whether or not the pool has already built
    // their descriptors.
    DescriptorPool::internal_generated_database()->FindAllFileNames(&names);
    std::set<std::string> tableFiles;
    for (const FileRow& row : kFiles)
        tableFiles.insert(row.name);
    for (const std::string& name : names) {
        // rfind with position 0 is a prefix test. It skips protobuf's own files, such as
        // descriptor.proto, which is linked in because this test uses descriptor.pb.h.
        if (name.rfind("google/protobuf/", 0) == 0)
            continue;
        EXPECT_EQ(tableFiles.count(name), 1u) << "compiled file missing from the table: " << name;
    }
}

} // namespace

#pragma once
// The sandboxes of the reader processes: system-call filters (seccomp, made
// with libseccomp) and resource limits.
//
//   #include <ozk/reader_sandbox.h>      (target ozk_reader)
//
// A reader enters its sandbox once it holds its input in memory and before
// it parses the first byte. From there on it can read and write the
// descriptors it holds, manage memory that is never executable, read clocks
// and exit; the libraries' probes of the file system (getcwd, open) fail
// with EACCES, and any other call ends it at once with SIGSYS. It can create
// no descriptor, process or file, grow no file and dump no core.
//
// The reader host, which only forks readers, has a sandbox of its own: its
// loop and its readers' start up to their sandbox, and nothing else (no
// path, no thread, no process but a reader, no signal).
//
// Each filter is made once per process and only installed after: the
// readers' in the process that forks them, before it forks (a process forked
// after inherits it), the host's in the host.

#include <cstdint>
#include <stdexcept>

namespace ozk {

// The steps of entering the reader's sandbox, each of which may fail.
enum class SandboxStep : std::int32_t {
    DescriptorLimit = 1,
    ProcessLimit = 2,
    FileSizeLimit = 3,
    CoreLimit = 4,
    NoNewPrivileges = 5,
    Filter = 6,
};
bool isSandboxStep(std::int32_t step);

// A step of entering the sandbox failed: "reader sandbox: " and the step's
// name and the error's text ("reader sandbox: seccomp: Invalid argument").
class SandboxError : public std::runtime_error {
public:
    SandboxError(SandboxStep step, int error);
    SandboxStep step() const { return m_step; }
    int error() const { return m_error; }

private:
    SandboxStep m_step;
    int m_error;
};

// Makes the readers' filter, once. Throws std::runtime_error naming the
// cause when it cannot be made (no libseccomp support, or a kernel without
// seccomp's kill-process action).
void prepareReaderSandbox();

// Enters the reader's sandbox (preparing it first if this process has not).
// Throws SandboxError naming the step that failed (std::runtime_error when
// the filter could not be made); the process is then in no sandbox, or in
// one of the steps before.
void enterReaderSandbox();

// Enters the reader host's sandbox, making its filter first.
void enterReaderHostSandbox();

} // namespace ozk

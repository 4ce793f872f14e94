#pragma once
// The failure of a reading in a reader process that did not end well.
//
//   #include <ozk/unsafe_read_error.h>   (target ozk_reader)

#include <stdexcept>
#include <string>

namespace ozk {

// The reader crashed, was killed, overran its deadline, sent something
// other than the framed form, or could not be started. The text is always
// the same; the reason says which guard ended the reader.
class UnsafeReadError : public std::runtime_error {
public:
    enum class Reason {
        Deadline,          // a step overran its deadline (the reader killed)
        CpuLimit,          // ended by the signal of its CPU-time limit
        AddressSpaceLimit, // ended abnormally with a resident peak of at least
                           // half its address-space limit
        MalformedFrame,    // its stream was not the framed form, or broke off
                           // before the last frame while it exited
        Crashed,           // ended by another signal (SIGSYS: a call its
                           // sandbox does not allow) or a failure status
        SetUp,             // the reader or its host could not be started or limited
        HostLost,          // the reader host died, or did not answer by the
                           // deadline, with the request (the host killed)
    };
    explicit UnsafeReadError(Reason reason, std::string detail = std::string());
    Reason reason() const { return m_reason; }
    // What went wrong, for the log: why a reader or host could not be
    // started, or how a reader that did not end well ended ("ended by signal
    // 31 (SIGSYS)", "killed at its deadline: ...").
    const std::string& detail() const { return m_detail; }

private:
    Reason m_reason;
    std::string m_detail;
};

} // namespace ozk

#pragma once
// What a reader taken over by a crafted file would try, as the stand-in
// reader acts it out (reader_misbehaviour.h), and what each must come to
// once the reader is in its sandbox. Shared by the tests of the readers, of
// brisca and of marovel.

#include <ozk/testkit/Loopback.h>
#include <ozk/testkit/ScratchDir.h>

#include <cerrno>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace ozk {
namespace testing {

struct HostileAct {
    const char* word;
    // The sandbox refuses the call with EACCES (the reader then ends its
    // stream with that error number as its status); otherwise
    // the call ends the reader with SIGSYS.
    bool refused;
};

inline std::vector<HostileAct> hostileActs()
{
    return {
        {"kill-caller", false}, {"ptrace-caller", false}, {"write-caller", false}, {"open-read", true},
        {"open-create", true},  {"fork", false},          {"exec", false},         {"socket", false},
        {"connect", false},     {"exec-map", false},      {"exec-protect", false},
    };
}

// What the acts aim at: a file that holds a secret, a file name to create,
// a port of 127.0.0.1 that listens; and whether any of them was reached.
class HostileTargets {
public:
    explicit HostileTargets(const ScratchDir& dir)
        : m_secret(dir.file("secret.txt")), m_created(dir.file("created.txt"))
    {
        writeFile(m_secret, kSecret);
    }

    // The input that asks a stand-in reader for `act`.
    std::string input(const HostileAct& act) const
    {
        const std::string word = act.word;
        if (word == "open-read") {
            return word + " " + m_secret + "\n";
        }
        if (word == "open-create") {
            return word + " " + m_created + "\n";
        }
        if (word == "connect") {
            return word + " " + std::to_string(m_port.port()) + "\n";
        }
        return word + "\n";
    }
    // The status a reader ends its stream with after a refused act.
    static constexpr int kRefusal = EACCES;

    bool fileCreated() const
    {
        struct stat info;
        return ::stat(m_created.c_str(), &info) == 0;
    }
    bool connected() const
    {
        pollfd p{m_port.fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    static constexpr const char* kSecret = "the service's secret";

private:
    std::string m_secret;
    std::string m_created;
    HeldPort m_port;
};

} // namespace testing
} // namespace ozk

/*
 * Carries steps and read requests over a Unix socket, with up to two descriptors passed beside the
 * first byte. encodeRequest lays a request out as the Go byte, a 32-bit payload length and the
 * payload, which sendMessage sends. awaitRequest takes it apart in that order: awaitStep receives
 * the one byte and the descriptors, then the length and payload are read and parsed. Both ends
 * must agree on field order and widths; numbers are in the machine's byte order. Sending keeps to
 * a deadline, receiving waits as the socket does.
 */
#include <ozk/reader_request.h>

#include <ozk/fd_io.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace ozk {

namespace {


void appendRaw(std::string& out, const void* data, std::size_t size)
{
    out.append(static_cast<const char*>(data), size);
}

// Writes the value's raw bytes, so callers cast to a type of fixed width first; the width chosen
// there is the width PayloadReader must take.
template <typename T>
void append(std::string& out, T value)
{
    appendRaw(out, &value, sizeof value);
}

void appendText(std::string& out, const std::string& text)
{
    if (text.size() > kMaxRequestBytes) {
        throw std::length_error("reader request too long");
    }
    append(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

// Reads the fields of a request's payload in order; false once one is
// missing or out of bounds.
class PayloadReader {
public:
    explicit PayloadReader(const std::string& bytes) : m_bytes(bytes) { }

    template <typename T>
    bool take(T& value)
    {
        // m_at never passes the size, so the subtraction cannot wrap. With 10 bytes and m_at at 8,
        // 2 are left and a 4-byte field is refused.
        if (m_bytes.size() - m_at < sizeof value) {
            return false;
        }
        // Copied rather than cast, because a field that follows a name of, say, 3 bytes is not
        // aligned.
        std::memcpy(&value, m_bytes.data() + m_at, sizeof value);
        m_at += sizeof value;
        return true;
    }
    bool text(std::string& text)
    {
        std::uint32_t length = 0;
        if (!take(length) || m_bytes.size() - m_at < length) {
            return false;
        }
        text.assign(m_bytes, m_at, length);
        m_at += length;
        return true;
    }
    bool atEnd() const { return m_at == m_bytes.size(); }

private:
    // Only a reference: the payload must outlive the reader.
    const std::string& m_bytes;
    std::size_t m_at = 0;
};

// On false the request may be partly filled, so it is not to be used.
bool parse(const std::string& payload, ReadRequest& request)
{
    PayloadReader in(payload);
    std::uint64_t rasters = 0;
    std::uint64_t cells = 0;
    std::uint32_t reports = 0;
    std::uint32_t count = 0;
    if (!in.take(rasters) || !in.take(cells) || !in.take(reports) || reports > 1 || !in.take(count)) {
        return false;
    }
    request.held = SequenceBudget(static_cast<std::size_t>(rasters), cells);
    request.reports = reports == 1;
    // Nothing is allocated by the count. Each name takes at least the 4 bytes of its length, so
    // too large a count ends at the first missing name.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name;
        if (!in.text(name)) {
            return false;
        }
        request.names.insert(std::move(name));
    }
    // Bytes left over are refused too: the fields must fill the payload exactly.
    return in.atEnd();
}

} // namespace

std::string encodeRequest(const ReadRequest& request)
{
    std::string payload;
    append(payload, static_cast<std::uint64_t>(request.held.rasters()));
    append(payload, static_cast<std::uint64_t>(request.held.cells()));
    append(payload, static_cast<std::uint32_t>(request.reports ? 1 : 0));
    append(payload, static_cast<std::uint32_t>(request.names.size()));
    for (const std::string& name : request.names) {
        appendText(payload, name);
        // Stops copying once the limit is passed; the test after the loop then throws.
        if (payload.size() > kMaxRequestBytes) {
            break;
        }
    }
    if (payload.size() > kMaxRequestBytes) {
        throw std::length_error("reader request too long");
    }
    // Without names the payload is 8 + 8 + 4 + 4 = 24 bytes and the message 29; a name of 3 bytes
    // adds 7.
    std::string bytes(1, static_cast<char>(Step::Go));
    append(bytes, static_cast<std::uint32_t>(payload.size()));
    return bytes + payload;
}

bool sendMessage(int fd, const std::string& bytes, Passed passed, detail::Deadline deadline)
{
    const int fds[2] = {passed.first, passed.second};
    // A negative first descriptor means none are passed, whatever the second is.
    const std::size_t count = passed.first < 0 ? 0 : passed.second < 0 ? 1 : 2;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        iovec data{const_cast<char*>(bytes.data() + sent), bytes.size() - sent};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
        // The descriptors go with the first bytes only; attached again after a short send, they
        // would arrive twice. A try that sent nothing leaves sent at 0, so the next one attaches
        // them again.
        if (sent == 0 && count > 0) {
            message.msg_control = control;
            // The space counts the padding after the data, cmsg_len below does not: on a 64-bit
            // system one descriptor gives 24 and 20.
            message.msg_controllen = CMSG_SPACE(count * sizeof(int));
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(count * sizeof(int));
            std::memcpy(CMSG_DATA(header), fds, count * sizeof(int));
        }
        // A closed peer gives an error instead of SIGPIPE, and a full socket returns at once even
        // if it is a blocking one, so that the waiting is done under the deadline.
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!detail::awaitWritable(fd, deadline)) {
                return false;
            }
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool sendStep(int fd, Step step, Passed passed, detail::Deadline deadline)
{
    return sendMessage(fd, std::string(1, static_cast<char>(step)), passed, deadline);
}

namespace {

// Hands the received descriptor to `to`, or closes it when not asked for.
void keepOrClose(int received, int* to)
{
    if (to != nullptr) {
        *to = received;
    } else if (received >= 0) {
        ::close(received);
    }
}

} // namespace

// Takes just one byte, leaving the rest of a request in the stream. Descriptors are handed over,
// and then owned by the caller, only with a known step; otherwise they are closed.
std::optional<Step> awaitStep(int fd, int* passed, int* second)
{
    char byte = 0;
    iovec data{&byte, 1};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = -1;
    do {
        n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    int received[2] = {-1, -1};
    // After a failed receive the control buffer is still zeroed, so its header matches no
    // SOL_SOCKET and the loop ends with nothing taken.
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int one = -1;
            std::memcpy(&one, CMSG_DATA(header) + i * sizeof(int), sizeof one);
            // Descriptors beyond the two expected are open in this process already, so they must
            // be closed or they would leak.
            if (i < 2 && received[i] < 0) {
                received[i] = one;
            } else {
                ::close(one);
            }
        }
    }
    const bool known = n == 1 && (byte == static_cast<char>(Step::Go) || byte == static_cast<char>(Step::InStream));
    // Set first, so that the caller finds -1 and not an old value when the step is unknown.
    for (int* to : {passed, second}) {
        if (to != nullptr) {
            *to = -1;
        }
    }
    keepOrClose(received[0], known ? passed : nullptr);
    keepOrClose(received[1], known ? second : nullptr);
    return known ? std::optional<Step>(static_cast<Step>(byte)) : std::nullopt;
}

bool awaitGo(int fd, int* passed, int* second)
{
    const std::optional<Step> step = awaitStep(fd, passed, second);
    // An empty optional equals no step, so a closed stream and InStream both go on to the closing
    // below.
    if (step == Step::Go) {
        return true;
    }
    for (int* to : {passed, second}) {
        if (to != nullptr && *to >= 0) {
            ::close(*to);
            *to = -1;
        }
    }
    return false;
}

bool awaitRequest(int fd, ReadRequest& request, detail::UniqueFd& input)
{
    int passed = -1;
    const bool go = awaitGo(fd, &passed);
    // Owned before the tests, so no return below leaks the descriptor. On false the input may
    // still hold it.
    input = detail::UniqueFd(passed);
    std::uint32_t size = 0;
    // The order matters: the length is read only after a Go with a descriptor, and tested before
    // the payload is allocated.
    if (!go || input.get() < 0 || !detail::readAll(fd, &size, sizeof size) || size > kMaxRequestBytes) {
        return false;
    }
    std::string payload(size, '\0');
    // A size of 0 reads nothing, and parse then fails on the first missing field.
    return detail::readAll(fd, &payload[0], size) && parse(payload, request);
}

} // namespace ozk

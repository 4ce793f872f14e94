#include <ozk/reader_host.h>

#include <ozk/escaped_text.h>

#include "caller/forked_readers.h"
#include "caller/spawned_readers.h"

#include <cerrno>
#include <iostream>
#include <unistd.h>

namespace ozk {

namespace {

// In the sanitizer build the runtime's reports of hosts and readers go to
// this process's standard error.
void reportOnStandardError(pid_t writer, const std::string& text)
{
    std::cerr << ("reader " + std::to_string(writer) + " wrote: " + text + "\n") << std::flush;
}

} // namespace

ReaderHost::ReaderHost()
{
    if (kAddressSanitizer) {
        m_errorHandler = reportOnStandardError;
    }
}

ReaderHost::~ReaderHost() = default;

void ReaderHost::setErrorHandler(ErrorHandler handler)
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    m_errorHandler = std::move(handler);
}

void ReaderHost::relayErrors(pid_t writer, detail::UniqueFd& errors) const
{
    if (errors.get() < 0) {
        return;
    }
    // One more byte than is kept tells that more was written.
    std::string text(kMaxErrorText + 1, '\0');
    std::size_t size = 0;
    while (size < text.size()) {
        const ssize_t n = ::read(errors.get(), &text[size], text.size() - size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    errors.reset();
    text.resize(size);
    std::lock_guard<std::mutex> lock(m_errorMutex);
    if (!text.empty() && m_errorHandler) {
        m_errorHandler(writer, escapeText(text, kMaxErrorText));
    }
}

bool ReaderHost::sendAhead(const std::string&, const std::string&, int, std::chrono::steady_clock::time_point,
                           const std::function<void(pid_t)>&)
{
    return false;
}

void ReaderHost::renewAfter(pid_t) { }

std::unique_ptr<ReaderHost> ReaderHost::spawn(const std::string& program, std::chrono::milliseconds deadline)
{
    auto readers = std::make_unique<detail::SpawnedReaders>(program, deadline);
    readers->awaitFirstHost();
    return readers;
}

std::unique_ptr<ReaderHost> ReaderHost::fork(Body body, void (*warmUp)())
{
    auto readers = std::make_unique<detail::ForkedReaders>(body, warmUp);
    // Its readiness is waited for with the first child: the caller goes
    // on meanwhile.
    readers->launch();
    return readers;
}

std::unique_ptr<ReaderHost> ReaderHost::forkFor(std::size_t files, Body body, void (*warmUp)())
{
    auto readers = std::make_unique<detail::ForkedReaders>(body, warmUp);
    if (files > 0) {
        readers->forkAhead();
    }
    if (files > 1) {
        readers->launch();
    }
    return readers;
}

} // namespace ozk

/*
 * Opens a listening TCP socket in the constructor, then runs an endless asynchronous loop in which
 * each completed accept hands its socket to a new session and starts the next accept. Setup errors
 * are reported through fail() and leave the acceptor closed, which run() takes as the sign to do
 * nothing. The object must be owned by a shared_ptr before run() is called, because the pending
 * handlers keep it alive through shared_from_this().
 */
#pragma once

#include "fail.hpp"
#include "handlers.hpp"
#include "http_session.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

// Accepts connections and starts an http_session for each, with its own
// copy of the endpoint table.
class listener : public std::enable_shared_from_this<listener> {
public:
    // Pause before accepting again after a failed accept, so that a lasting
    // failure (such as running out of file descriptors) does not spin.
    static constexpr std::chrono::milliseconds accept_retry_delay{100};

    listener(boost::asio::io_context& ioc, const boost::asio::ip::tcp::endpoint& endpoint,
             std::chrono::steady_clock::duration session_timeout = http_session::default_timeout)
        : m_acceptor(ioc), m_socket(ioc), m_retry_timer(ioc), m_session_timeout(session_timeout)
    {
        boost::system::error_code ec;
        m_acceptor.open(endpoint.protocol(), ec);
        if (ec) {
            fail(ec, "open");
            return;
        }
        // Set before bind, since the option affects whether bind accepts an address still held by
        // old connections.
        m_acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
        if (ec) {
            fail(ec, "set_option");
            close_acceptor();
            return;
        }
        m_acceptor.bind(endpoint, ec);
        if (ec) {
            fail(ec, "bind");
            close_acceptor();
            return;
        }
        m_acceptor.listen(128, ec);
        if (ec) {
            fail(ec, "listen");
            close_acceptor();
            return;
        }
    }

    void register_endpoint(const std::string& path, std::function<http_response()> get,
                           std::function<http_response(std::string)> put,
                           std::function<http_response(std::string, std::string)> post)
    {
        // A second registration of the same path replaces the first. Sessions already started keep
        // the table they were given.
        m_endpoints[path] = handlers{std::move(get), std::move(put), std::move(post)};
    }

    void run()
    {
        if (m_acceptor.is_open())
            do_accept();
    }

    void do_accept()
    {
        m_acceptor.async_accept(
            m_socket, [self = shared_from_this()](boost::system::error_code ec) { self->on_accept(ec); });
    }

    void on_accept(boost::system::error_code ec)
    {
        if (ec) {
            fail(ec, "accept");
            m_retry_timer.expires_after(accept_retry_delay);
            // The captured pointer keeps the listener alive during the pause, when no accept is
            // pending.
            m_retry_timer.async_wait(
                [self = shared_from_this()](boost::system::error_code) { self->do_accept(); });
            return;
        }
        auto endpoints = std::make_shared<endpoint_table>(m_endpoints);
        // Moving from m_socket leaves it as if newly constructed on its io_context, so the next
        // accept can fill it again.
        std::make_shared<http_session>(std::move(m_socket), endpoints, m_session_timeout)->run();
        do_accept();
    }

private:
    void close_acceptor()
    {
        // The caller has already reported the error that matters, and this overload returns a
        // close error instead of throwing.
        boost::system::error_code ignored;
        m_acceptor.close(ignored);
    }

    endpoint_table m_endpoints;
    boost::asio::ip::tcp::acceptor m_acceptor;
    // Receives the next connection, so only one accept may be outstanding at a time.
    boost::asio::ip::tcp::socket m_socket;
    boost::asio::steady_timer m_retry_timer;
    std::chrono::steady_clock::duration m_session_timeout;
};

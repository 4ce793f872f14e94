#include "session.hpp"

#include <detail/fail.hpp>

#include <boost/asio/connect.hpp>

#include <iostream>
#include <utility>

namespace http = boost::beast::http;

session::session(boost::asio::io_context& ioc) : m_resolver(ioc), m_socket(ioc) { }

void session::run(const char* host, unsigned int port, const char* target, const char* method,
                  std::string body, int version)
{
    m_req.version(version);
    m_req.target(target);

    const std::string verb(method);
    if (verb == "PUT" || verb == "POST") {
        m_req.method(verb == "PUT" ? http::verb::put : http::verb::post);
        m_req.body() = std::move(body);
        m_req.prepare_payload();
    } else {
        m_req.method(http::verb::get);
    }
    m_req.set(http::field::host, host);
    m_req.set(http::field::accept_encoding, "identity;q=1.0, *;q=0");
    m_req.set(http::field::content_type, "application/x-netcdf");
    m_req.set(http::field::accept, "*/*");

    // Every step holds a shared pointer to the session, which keeps it alive
    // until the chain ends; then the I/O context runs out of work.
    m_resolver.async_resolve(
        host, std::to_string(port),
        [self = shared_from_this()](boost::system::error_code ec,
                                    boost::asio::ip::tcp::resolver::results_type results) {
            self->on_resolve(ec, std::move(results));
        });
}

void session::on_resolve(boost::system::error_code ec,
                         boost::asio::ip::basic_resolver_results<boost::asio::ip::tcp> results)
{
    if (ec)
        return fail(ec, "resolve");
    // Tries the resolved endpoints in order until one connects.
    boost::asio::async_connect(
        m_socket, results,
        [self = shared_from_this()](boost::system::error_code ec, const boost::asio::ip::tcp::endpoint&) {
            self->on_connect(ec);
        });
}

void session::on_connect(boost::system::error_code ec)
{
    if (ec)
        return fail(ec, "connect");
    http::async_write(m_socket, m_req,
                      [self = shared_from_this()](boost::system::error_code ec, std::size_t bytes) {
                          self->on_write(ec, bytes);
                      });
}

void session::on_write(boost::system::error_code ec, std::size_t)
{
    if (ec)
        return fail(ec, "write");
    read_header();
}

void session::read_header()
{
    // A fresh parser for every reply: a parser reads one message only.
    m_parser.emplace();
    http::async_read_header(m_socket, m_buffer, *m_parser,
                            [self = shared_from_this()](boost::system::error_code ec, std::size_t bytes) {
                                self->on_read_header(ec, bytes);
                            });
}

void session::on_read_header(boost::system::error_code ec, std::size_t)
{
    if (ec)
        return fail(ec, "read");
    // An interim reply (1xx) has no body and precedes the real one: skip it.
    // Bytes of the next reply already read stay in the buffer.
    if (m_parser->get().result_int() / 100 == 1)
        return read_header();
    http::async_read(m_socket, m_buffer, *m_parser,
                     [self = shared_from_this()](boost::system::error_code ec, std::size_t bytes) {
                         self->on_read(ec, bytes);
                     });
}

void session::on_read(boost::system::error_code ec, std::size_t)
{
    if (ec)
        return fail(ec, "read");
    m_res = m_parser->release();
    std::cout << std::endl << "RESPONSE BEGIN:" << std::endl;
    std::cout << m_res;
    std::cout << "RESPONSE END: " << std::endl;
    m_replied = true;

    // The server may have closed its side already; that is no failure.
    m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    if (ec && ec != boost::system::errc::not_connected)
        fail(ec, "shutdown");
}

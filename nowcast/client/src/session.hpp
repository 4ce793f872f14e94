#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <memory>
#include <optional>
#include <string>

// One HTTP exchange: resolve, connect, write the request, read the reply
// (skipping interim 1xx replies) and print it on standard output between
// "RESPONSE BEGIN:" and "RESPONSE END: ".
class session : public std::enable_shared_from_this<session> {
public:
    explicit session(boost::asio::io_context& ioc);

    void run(const char* host, unsigned int port, const char* target, const char* method, std::string body,
             int version);

    void on_resolve(boost::system::error_code ec,
                    boost::asio::ip::basic_resolver_results<boost::asio::ip::tcp> results);
    void on_connect(boost::system::error_code ec);
    void on_write(boost::system::error_code ec, std::size_t bytes);
    void on_read_header(boost::system::error_code ec, std::size_t bytes);
    void on_read(boost::system::error_code ec, std::size_t bytes);

    // Whether a whole reply was read and printed.
    bool replied() const { return m_replied; }

private:
    // Starts reading the header of the next reply with a fresh parser.
    void read_header();

    boost::asio::ip::tcp::resolver m_resolver;
    boost::asio::ip::tcp::socket m_socket;
    boost::beast::flat_buffer m_buffer;
    boost::beast::http::request<boost::beast::http::string_body> m_req;
    boost::beast::http::response<boost::beast::http::string_body> m_res;
    // Reads the reply; the header is read on its own first, because this
    // version of the library lets a body over its limit through when the
    // header and body bytes arrive together.
    std::optional<boost::beast::http::response_parser<boost::beast::http::string_body>> m_parser;
    bool m_replied = false;
};

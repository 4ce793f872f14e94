#pragma once

#include "listener.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// An HTTP/1.1 server: one I/O context served by a pool of threads.
class http_server {
public:
    http_server(const boost::asio::ip::address& address, unsigned short port, int threads,
                std::chrono::steady_clock::duration session_timeout = http_session::default_timeout)
        : m_endpoint(address, port),
          m_ioc(threads),
          m_listener(std::make_shared<listener>(m_ioc, m_endpoint, session_timeout)),
          m_threads_count(threads)
    {
        m_threads.reserve(static_cast<std::size_t>(threads));
    }

    http_server(const http_server&) = delete;
    http_server& operator=(const http_server&) = delete;

    ~http_server()
    {
        m_ioc.stop();
        for (auto& thread : m_threads)
            if (thread.joinable())
                thread.join();
    }

    void register_endpoint(const std::string& path, std::function<http_response()> get,
                           std::function<http_response(std::string)> put,
                           std::function<http_response(std::string, std::string)> post)
    {
        m_listener->register_endpoint(path, std::move(get), std::move(put), std::move(post));
    }

    // Serves until the I/O context runs out of work. An exception that
    // escapes a handler, on whichever thread, ends the process with status 1.
    void run()
    {
        m_listener->run();
        for (int i = 1; i < m_threads_count; ++i)
            m_threads.emplace_back([this] { run_or_exit(m_ioc); });
        run_or_exit(m_ioc);
    }

    // Runs the I/O context; an exception that escapes it is written to
    // standard error with a line end and ends the process with status 1 at
    // once, without unwinding the other threads.
    static void run_or_exit(boost::asio::io_context& ioc)
    {
        try {
            ioc.run();
        } catch (const std::exception& e) {
            exit_on_exception(e.what());
        } catch (...) {
            exit_on_exception("Exception of unknown type!");
        }
    }

    [[noreturn]] static void exit_on_exception(const std::string& text)
    {
        std::cout.flush();
        std::cerr << text + "\n" << std::flush;
        std::_Exit(1);
    }

private:
    boost::asio::ip::tcp::endpoint m_endpoint;
    boost::asio::io_context m_ioc;
    std::shared_ptr<listener> m_listener;
    std::vector<std::thread> m_threads;
    int m_threads_count;
};

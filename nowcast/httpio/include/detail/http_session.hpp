#pragma once

#include "fail.hpp"
#include "handle_request.hpp"
#include "handlers.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cassert>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

// One accepted connection: reads one request at a time, answers it through
// handle_request and writes the replies in order through a bounded queue.
// The inactivity timer is the only operation that closes the socket.
class http_session : public std::enable_shared_from_this<http_session>
{
public:
    static constexpr std::chrono::steady_clock::duration default_timeout = std::chrono::seconds(15);

    // Pending writes of one connection; the front item is being written.
    class queue
    {
    public:
        static constexpr std::size_t limit = 8;

        struct work
        {
            virtual ~work() = default;
            virtual void operator()() = 0;
        };

        explicit queue(http_session& self) : m_self(self) { items_.reserve(limit); }

        bool is_full() const { return items_.size() >= limit; }
        bool empty() const { return items_.empty(); }

        // Called when the front item's write completed; returns whether the
        // queue was full before it was removed.
        bool on_write()
        {
            assert(!items_.empty());
            const bool was_full = is_full();
            items_.erase(items_.begin());
            if (!items_.empty())
                (*items_.front())();
            return was_full;
        }

        template <bool isRequest, class Body, class Fields>
        void operator()(boost::beast::http::message<isRequest, Body, Fields>&& msg)
        {
            struct work_impl : work
            {
                http_session& m_self;
                boost::beast::http::message<isRequest, Body, Fields> m_msg;

                work_impl(http_session& self, boost::beast::http::message<isRequest, Body, Fields>&& msg)
                    : m_self(self), m_msg(std::move(msg))
                {
                }

                void operator()() override
                {
                    const bool close = m_msg.need_eof();
                    boost::beast::http::async_write(
                        m_self.m_socket, m_msg,
                        boost::asio::bind_executor(
                            m_self.m_strand,
                            [self = m_self.shared_from_this(), close](boost::system::error_code ec, std::size_t) {
                                self->on_write(ec, close);
                            }));
                }
            };

            items_.push_back(std::make_unique<work_impl>(m_self, std::move(msg)));
            if (items_.size() == 1)
                (*items_.front())();
        }

    private:
        http_session& m_self;
        std::vector<std::unique_ptr<work>> items_;
    };

    http_session(boost::asio::ip::tcp::socket socket, const std::shared_ptr<endpoint_table>& endpoints,
                 std::chrono::steady_clock::duration timeout = default_timeout)
        : m_socket(std::move(socket)),
          m_strand(m_socket.get_executor()),
          m_timer(m_socket.get_executor(), std::chrono::steady_clock::time_point::max()),
          m_endpoints(endpoints),
          m_queue(*this),
          m_timeout(timeout)
    {
    }

    void run()
    {
        if (!m_strand.running_in_this_thread()) {
            boost::asio::post(m_strand, [self = shared_from_this()] { self->run(); });
            return;
        }
        on_timer({});
        do_read();
    }

    void do_read()
    {
        m_timer.expires_after(m_timeout);
        m_req = http_request{};
        boost::beast::http::async_read(
            m_socket, m_buffer, m_req,
            boost::asio::bind_executor(m_strand, [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                self->on_read(ec);
            }));
    }

    void on_timer(boost::system::error_code ec)
    {
        if (ec && ec != boost::asio::error::operation_aborted) {
            fail(ec, "timer");
            return;
        }
        if (m_timer.expiry() <= std::chrono::steady_clock::now()) {
            boost::system::error_code ignored;
            m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
            m_socket.close(ignored);
            return;
        }
        m_timer.async_wait(boost::asio::bind_executor(
            m_strand, [self = shared_from_this()](boost::system::error_code ec) { self->on_timer(ec); }));
    }

    void on_read(boost::system::error_code ec)
    {
        if (ec == boost::asio::error::operation_aborted)
            return;
        if (ec == boost::beast::http::error::end_of_stream) {
            // The peer sent its last request: the replies still queued are
            // written before the send side is shut down.
            if (m_queue.empty())
                do_close();
            else
                m_close_when_written = true;
            return;
        }
        if (ec) {
            fail(ec, "read");
            return;
        }
        handle_request(m_endpoints, std::move(m_req), m_queue);
        if (!m_queue.is_full())
            do_read();
    }

    void on_write(boost::system::error_code ec, bool close)
    {
        if (ec == boost::asio::error::operation_aborted)
            return;
        if (ec) {
            fail(ec, "write");
            return;
        }
        if (close) {
            do_close();
            return;
        }
        const bool was_full = m_queue.on_write();
        if (m_queue.empty() && m_close_when_written)
            do_close();
        else if (was_full)
            do_read();
    }

    void do_close()
    {
        boost::system::error_code ignored;
        m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    }

private:
    boost::asio::ip::tcp::socket m_socket;
    // The executor a socket hands out (any_io_executor in Boost 1.74).
    boost::asio::strand<boost::asio::ip::tcp::socket::executor_type> m_strand;
    boost::asio::steady_timer m_timer;
    boost::beast::flat_buffer m_buffer;
    std::shared_ptr<endpoint_table> m_endpoints;
    http_request m_req;
    queue m_queue;
    std::chrono::steady_clock::duration m_timeout;
    bool m_close_when_written = false;
};

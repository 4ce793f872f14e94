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
// The inactivity timer closes the socket after the timeout without read or
// write progress; a connection whose peer has gone is closed as soon as its
// replies are written.
class http_session : public std::enable_shared_from_this<http_session> {
public:
    static constexpr std::chrono::steady_clock::duration default_timeout = std::chrono::seconds(15);

    // Pending writes of one connection; the front item is being written.
    class queue {
    public:
        static constexpr std::size_t limit = 8;

        struct work {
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
            struct work_impl : work {
                http_session& m_self;
                boost::beast::http::message<isRequest, Body, Fields> m_msg;
                // Refers to m_msg; the item is never moved once queued.
                boost::beast::http::serializer<isRequest, Body, Fields> m_serializer{m_msg};
                bool m_close = false;

                work_impl(http_session& self, boost::beast::http::message<isRequest, Body, Fields>&& msg)
                    : m_self(self), m_msg(std::move(msg))
                { }

                void operator()() override
                {
                    m_close = m_msg.need_eof();
                    write_some();
                }

                // The message goes out piece by piece so that every piece the
                // peer takes counts as activity: a slow reader of a large reply
                // is not cut off by the inactivity timer.
                void write_some()
                {
                    // `this` stays valid: the item leaves the queue only after
                    // its write has completed, and the shared pointer keeps the
                    // session, and with it the queue, alive.
                    boost::beast::http::async_write_some(
                        m_self.m_socket, m_serializer,
                        boost::asio::bind_executor(m_self.m_strand,
                                                   [self = m_self.shared_from_this(),
                                                    this](boost::system::error_code ec, std::size_t) {
                                                       if (!ec) {
                                                           self->note_activity();
                                                           if (!m_serializer.is_done())
                                                               return write_some();
                                                       }
                                                       self->on_write(ec, m_close);
                                                   }));
                }
            };

            items_.push_back(std::make_unique<work_impl>(m_self, std::move(msg)));
            // Only the front item is written; the others start in turn from
            // on_write, which keeps the replies in request order.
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
    { }

    void run()
    {
        // The accept completed on some thread of the pool; everything the
        // session does from here on runs on its strand, so that its handlers
        // never run at the same time.
        if (!m_strand.running_in_this_thread()) {
            boost::asio::post(m_strand, [self = shared_from_this()] { self->run(); });
            return;
        }
        on_timer({});
        do_read();
    }

    void do_read()
    {
        // Moving the expiry cancels the pending wait; on_timer then waits
        // again for the new expiry.
        m_timer.expires_after(m_timeout);
        // The parser needs an empty message: the previous request was moved
        // out to its handler.
        m_req = http_request{};
        boost::beast::http::async_read(
            m_socket, m_buffer, m_req,
            boost::asio::bind_executor(m_strand,
                                       [self = shared_from_this()](boost::system::error_code ec,
                                                                   std::size_t) { self->on_read(ec); }));
    }

    void on_timer(boost::system::error_code ec)
    {
        if (ec && ec != boost::asio::error::operation_aborted) {
            fail(ec, "timer");
            return;
        }
        // Closed already (the peer had gone): stop waiting, so that the
        // session can be released.
        if (!m_socket.is_open())
            return;
        if (m_timer.expiry() <= std::chrono::steady_clock::now()) {
            // Closing ends the pending read and write with operation_aborted,
            // which releases the session once they have completed.
            close_socket();
            return;
        }
        // A cancelled or moved expiry: the wait (and with it the session)
        // goes on until the new expiry.
        m_timer.async_wait(boost::asio::bind_executor(
            m_strand, [self = shared_from_this()](boost::system::error_code ec) { self->on_timer(ec); }));
    }

    void on_read(boost::system::error_code ec)
    {
        // The socket was closed under the read.
        if (ec == boost::asio::error::operation_aborted)
            return;
        // The peer sent its last request: the replies still queued are
        // written before the socket is closed.
        if (ec == boost::beast::http::error::end_of_stream)
            return end_reading();
        if (ec) {
            fail(ec, "read");
            // A peer still sending an over-limit body is left to the timer,
            // like a slow sender.
            if (ec != boost::beast::http::error::body_limit)
                end_reading();
            return;
        }
        handle_request(m_endpoints, std::move(m_req), m_queue);
        // A full queue stops reading until a write makes room (back pressure
        // on a peer that pipelines without reading).
        if (!m_queue.is_full())
            do_read();
    }

    void on_write(boost::system::error_code ec, bool close)
    {
        // The socket was closed under the write.
        if (ec == boost::asio::error::operation_aborted)
            return;
        if (ec) {
            fail(ec, "write");
            m_writing_ended = true;
            return close_when_done();
        }
        if (close) {
            // The reply ends the connection: nothing queued behind it is
            // written, so the queue is not advanced.
            do_close();
            return close_when_done();
        }
        const bool was_full = m_queue.on_write();
        if (m_reading_ended)
            close_when_done();
        else if (was_full)
            do_read();
    }

    void do_close()
    {
        // Sends the end of stream to the peer; the socket stays open until
        // the peer closes its side or the timer runs out.
        boost::system::error_code ignored;
        m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
        m_writing_ended = true;
    }

private:
    // Write progress counts as activity: the timer is moved on.
    void note_activity() { m_timer.expires_after(m_timeout); }

    // Nothing more is read from this connection.
    void end_reading()
    {
        m_reading_ended = true;
        close_when_done();
    }

    // Once nothing more is read and nothing is left to write, the socket is
    // closed at once instead of holding its descriptor until the timer runs
    // out; cancelling the timer lets the session go.
    void close_when_done()
    {
        if (!m_reading_ended || (!m_queue.empty() && !m_writing_ended) || !m_socket.is_open())
            return;
        close_socket();
        m_timer.cancel();
    }

    void close_socket()
    {
        boost::system::error_code ignored;
        m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
    }

    boost::asio::ip::tcp::socket m_socket;
    // The executor a socket hands out (any_io_executor in Boost 1.74).
    boost::asio::strand<boost::asio::ip::tcp::socket::executor_type> m_strand;
    boost::asio::steady_timer m_timer;
    boost::beast::flat_buffer m_buffer;
    std::shared_ptr<endpoint_table> m_endpoints;
    http_request m_req;
    queue m_queue;
    std::chrono::steady_clock::duration m_timeout;
    bool m_reading_ended = false;
    bool m_writing_ended = false;
};

#include "support/http_client.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/dynamic_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <functional>

#include "core/base/text.h"

namespace qv::test {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using tcp = asio::ip::tcp;

std::optional<std::string> HttpAnswer::header(std::string_view name) const {
  std::string lower = ascii_lower(name);
  for (const auto& [k, v] : headers)
    if (k == lower) return v;
  return std::nullopt;
}

HttpConnection::HttpConnection(unsigned short port, int receive_buffer_bytes) : socket_(io_), port_(port) {
  socket_.open(tcp::v4());
  if (receive_buffer_bytes > 0) socket_.set_option(asio::socket_base::receive_buffer_size(receive_buffer_bytes));
  socket_.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
}

HttpConnection::~HttpConnection() {
  boost::system::error_code ec;
  socket_.close(ec);
}

HttpAnswer HttpConnection::request(const std::string& method, const std::string& target, const Headers& headers,
                                   const std::optional<std::string>& body) {
  beast_http::request<beast_http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  req.set(beast_http::field::host, "127.0.0.1:" + std::to_string(port_));
  // A Host header given by the test replaces the default one.
  for (const auto& [k, v] : headers) {
    if (boost::beast::iequals(k, "host")) {
      req.set(beast_http::field::host, v);
    } else {
      req.insert(k, v);
    }
  }
  if (body) {
    req.body() = *body;
    req.prepare_payload();
  }
  HttpAnswer out;
  boost::system::error_code ec;
  beast_http::write(socket_, req, ec);
  if (ec) {
    ADD_FAILURE() << "write failed: " << ec.message();
    return out;
  }
  boost::beast::flat_buffer buf;
  beast_http::response_parser<beast_http::string_body> parser;
  parser.body_limit(256ull * 1024 * 1024);
  parser.skip(method == "HEAD");
  beast_http::read(socket_, buf, parser, ec);
  if (ec) {
    ADD_FAILURE() << "read failed: " << ec.message();
    return out;
  }
  auto& res = parser.get();
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res)
    out.headers.emplace_back(ascii_lower(std::string(f.name_string())), std::string(f.value()));
  out.body = res.body();
  out.keep_alive = res.keep_alive();
  return out;
}

void HttpConnection::send_raw(const std::string& bytes) {
  boost::system::error_code ec;
  asio::write(socket_, asio::buffer(bytes), ec);
}

void HttpConnection::end_sending() {
  boost::system::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

std::string HttpConnection::read_until_close(std::chrono::milliseconds timeout) {
  return read_at_least(std::string::npos, timeout);
}

std::string HttpConnection::read_at_least(std::size_t n, std::chrono::milliseconds timeout) {
  std::string out;
  char buf[4096];
  closed_ = false;
  std::function<void()> next = [&] {
    socket_.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t got) {
      if (ec) {
        closed_ = ec != asio::error::operation_aborted;
        return;
      }
      out.append(buf, got);
      if (out.size() < n) next();
    });
  };
  next();
  io_.restart();
  io_.run_for(timeout);
  if (!io_.stopped()) {
    boost::system::error_code ec;
    socket_.cancel(ec);
    io_.restart();
    io_.run();
  }
  return out;
}

bool HttpConnection::closed_by_server(std::chrono::milliseconds timeout) {
  read_until_close(timeout);
  return closed_;
}

HttpAnswer http_request(unsigned short port, const std::string& method, const std::string& target,
                        const Headers& headers, const std::optional<std::string>& body) {
  HttpConnection c(port);
  return c.request(method, target, headers, body);
}

}  // namespace qv::test

// A small blocking HTTP/1.1 client for the API tests: it speaks to
// 127.0.0.1 only.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace qv::test {

struct HttpAnswer {
  int status = 0;
  // Header names in lower case, in the order received (repeats kept).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool keep_alive = true;

  // The first value of a header (name in any case), or none.
  std::optional<std::string> header(std::string_view name) const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// One connection that can carry several requests (keep-alive).
class HttpConnection {
 public:
  // A receive buffer size (> 0) is set before the connect, so a server
  // writing a long answer runs at most that far (and its own send buffer)
  // ahead of what the test has read.
  explicit HttpConnection(unsigned short port, int receive_buffer_bytes = 0);
  ~HttpConnection();

  // Sends one request and reads its answer, with the Host a client of the
  // loopback address sends ("127.0.0.1:<port>") unless `headers` name
  // one. Fails the test (and returns status 0) when the connection breaks.
  HttpAnswer request(const std::string& method, const std::string& target, const Headers& headers = {},
                     const std::optional<std::string>& body = std::nullopt);

  // Raw bytes out, everything until the server closes (or the time-out) in.
  void send_raw(const std::string& bytes);
  // Half-closes: the server reads the end of the stream after what was sent.
  void end_sending();
  std::string read_until_close(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads until at least `n` bytes came (fewer when the server closes
  // first or the time-out passes).
  std::string read_at_least(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when the server closed the connection (reads give end of file).
  bool closed_by_server(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  unsigned short port_;
  bool closed_ = false;
};

// A one-shot request on a fresh connection.
HttpAnswer http_request(unsigned short port, const std::string& method, const std::string& target,
                        const Headers& headers = {}, const std::optional<std::string>& body = std::nullopt);

inline Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

}  // namespace qv::test

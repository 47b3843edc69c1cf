// A loopback HTTPS server for the updater's tests: a certificate
// authority and a server certificate for 127.0.0.1 made at run time (no
// key is ever stored), and a table of answers by path. An answer may
// leave out its length (a chunked body) or hold its body back until the
// test releases it, announce a length other than its body's, or stall
// part-way through its body.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace qv::test {

// The authority's private key is not among these, so no further certificate can be issued once
// make_test_pki has returned.
struct TestPki {
  std::string ca_pem, server_cert_pem, server_key_pem;
};

namespace pki_detail {

// The caller owns the key and frees it with EVP_PKEY_free.
inline EVP_PKEY* new_key() { return EVP_EC_gen("P-256"); }

// `value` uses OpenSSL's configuration syntax, such as "critical,CA:TRUE". X509_add_ext stores a
// copy, which is why the extension is freed here.
inline void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Without an issuer the certificate names itself as issuer and is signed with its own key, which
// makes it a root. The caller owns the result.
inline X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca, long serial) {
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago, so a small step of the clock does not make it "not yet valid", until a
  // day from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  if (ca) {
    add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert, signer, NID_subject_alt_name, "IP:127.0.0.1");
    add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
  }
  // Must come last: the signature covers every field and extension set above.
  X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

inline std::string pem_cert(X509* c) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, c);
  char* data = nullptr;
  // `data` points into the BIO's own buffer and has no terminator, so the text is copied by length
  // before BIO_free.
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return out;
}

inline std::string pem_key(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  // No cipher is given, so the PEM is unencrypted and the TLS context can load it without a
  // password.
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return out;
}

}  // namespace pki_detail

inline TestPki make_test_pki() {
  using namespace pki_detail;
  EVP_PKEY* ca_key = new_key();
  X509* ca = make_cert(ca_key, "Quorvane test CA", nullptr, nullptr, true, 1);
  EVP_PKEY* key = new_key();
  // The two serial numbers differ because both certificates carry the same issuer name.
  X509* cert = make_cert(key, "127.0.0.1", ca, ca_key, false, 2);
  TestPki out{pem_cert(ca), pem_cert(cert), pem_key(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  X509_free(ca);
  EVP_PKEY_free(ca_key);
  return out;
}

// Setting `announced` or `stall_after` sends the answer through write_raw, where `chunked` has no
// effect; `hold` works with either way of writing.
struct TestAnswer {
  unsigned status = 200;
  std::string body;
  bool chunked = false;  // no Content-Length
  bool hold = false;     // the body waits for release()
  // The Content-Length sent in place of the body's own.
  std::optional<std::uint64_t> announced;
  // After this many bytes of the body the rest waits for release(), or
  // for 30 s at most.
  std::optional<std::size_t> stall_after;
};

// One thread accepts and each connection gets a thread of its own, so a held answer does not block
// other requests. `mu_` guards the answers, the list of connections, `released_` and `holding_`.
class LoopbackHttps {
 public:
  explicit LoopbackHttps(const std::filesystem::path& dir) : pki_(make_test_pki()) {
    ca_file_ = dir / "test-ca.pem";
    std::ofstream(ca_file_) << pki_.ca_pem;
    tls_.use_certificate_chain(boost::asio::buffer(pki_.server_cert_pem));
    tls_.use_private_key(boost::asio::buffer(pki_.server_key_pem), boost::asio::ssl::context::pem);
    acceptor_.open(boost::asio::ip::tcp::v4());
    // Port 0 lets the system pick a free one, which url() reads back. The socket listens before
    // the constructor returns, so a client may connect at once.
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters. The flag is set before the waking connection, so serve() sees it and
  // returns. The accepting thread is joined before the list is taken, since only that thread adds
  // to it. Clients should be done by then: a connection still waiting for its request keeps the
  // last join waiting too.
  ~LoopbackHttps() {
    stopping_ = true;
    release();
    // A blocking accept wakes for a connection, not for a close.
    boost::system::error_code ec;
    boost::asio::io_context wake_io;
    boost::asio::ip::tcp::socket wake(wake_io);
    wake.connect(acceptor_.local_endpoint(), ec);
    if (thread_.joinable()) thread_.join();
    acceptor_.close(ec);
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mu_);
      connections.swap(connections_);
    }
    // Joined without the lock, because a connection's thread may still need `mu_` to finish.
    for (auto& t : connections) t.join();
  }

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  const std::filesystem::path& ca_file() const { return ca_file_; }

  void set(const std::string& path, TestAnswer answer) {
    // Replaces any earlier answer for the path. A request already looked up keeps the copy it
    // took.
    std::lock_guard lock(mu_);
    answers_[path] = std::move(answer);
  }
  // Wakes every held answer.
  void release() {
    std::lock_guard lock(mu_);
    // Never reset, so answers requested after the first release are not held either.
    released_ = true;
    cv_.notify_all();
  }
  // Blocks until a held answer is waiting.
  void wait_holding() {
    std::unique_lock lock(mu_);
    // `holding_` only grows, so after the first held answer this returns at once, even if that
    // answer has been released since.
    cv_.wait(lock, [this] { return holding_ > 0; });
  }

 private:
  void serve() {
    namespace beast_http = boost::beast::http;
    while (!stopping_) {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      // The destructor's own connection ends here, without a handshake.
      if (ec || stopping_) return;
      std::thread connection([this, socket = std::move(socket)]() mutable {
        boost::system::error_code io;
        boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(std::move(socket), tls_);
        stream.handshake(boost::asio::ssl::stream_base::server, io);
        if (io) return;
        boost::beast::flat_buffer buffer;
        beast_http::request<beast_http::string_body> req;
        beast_http::read(stream, buffer, req, io);
        if (io) return;
        TestAnswer answer{404, "not here"};
        {
          std::lock_guard lock(mu_);
          // The key is the whole request target, including a query if there is one. The answer is
          // copied so that the lock is not kept while writing.
          if (auto it = answers_.find(std::string(req.target())); it != answers_.end()) answer = it->second;
        }
        if (answer.hold) {
          std::unique_lock lock(mu_);
          ++holding_;
          cv_.notify_all();
          cv_.wait(lock, [this] { return released_; });
        }
        if (answer.announced || answer.stall_after) {
          write_raw(stream, answer);
          return;
        }
        beast_http::response<beast_http::string_body> res{static_cast<beast_http::status>(answer.status), 11};
        res.set(beast_http::field::connection, "close");
        res.body() = answer.body;
        // Exactly one framing is used: chunks without a length, or the Content-Length that
        // prepare_payload takes from the body.
        if (answer.chunked) res.chunked(true);
        else res.prepare_payload();
        beast_http::write(stream, res, io);
        stream.shutdown(io);
      });
      std::lock_guard lock(mu_);
      connections_.push_back(std::move(connection));
    }
  }

  // A head and body written by hand: Beast would frame them correctly.
  template <class Stream>
  void write_raw(Stream& stream, const TestAnswer& answer) {
    // Errors are collected and not acted on, since a client may well hang up part-way through such
    // an answer.
    boost::system::error_code io;
    // With a 10-byte body and 20 announced, the client reads 10 bytes and then meets the end of
    // the connection, a truncated download.
    const std::uint64_t length = answer.announced.value_or(answer.body.size());
    const std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " OK\r\nContent-Length: " +
                             std::to_string(length) + "\r\nConnection: close\r\n\r\n";
    boost::asio::write(stream, boost::asio::buffer(head), io);
    std::string_view body = answer.body;
    if (answer.stall_after) {
      // Limited to the body's size, because remove_prefix past the end is undefined.
      const std::size_t first = std::min(*answer.stall_after, body.size());
      boost::asio::write(stream, boost::asio::buffer(body.substr(0, first)), io);
      body.remove_prefix(first);
      std::unique_lock lock(mu_);
      // The remaining bytes are sent whether the wait ended by release or by time. The lock is
      // gone by then, as it lives only in this block.
      cv_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
    }
    boost::asio::write(stream, boost::asio::buffer(body), io);
    stream.shutdown(io);
  }

  TestPki pki_;
  std::filesystem::path ca_file_;
  // Declared before the acceptor, which uses it and so must be destroyed first.
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, TestAnswer> answers_;
  std::vector<std::thread> connections_;
  bool released_ = false;
  int holding_ = 0;
};

}  // namespace qv::test

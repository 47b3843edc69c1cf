// The loopback HTTPS server of tests/stand-ins/https_server.py, seen from a
// Windows test under Wine: its folder (QV_HTTPS_STANDIN), its ports, the
// files it serves, and its certificate authority trusted for the test's
// life in the current user's root store. That store lives in the Wine
// prefix's registry, so nothing outside the test's own prefix learns the CA.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace qv::test {

class HttpsStandin {
 public:
  // Empty when the test does not run under the server.
  static std::string folder_from_env() {
    const char* dir = std::getenv("QV_HTTPS_STANDIN");
    return dir ? std::string("Z:") + dir : std::string();
  }

  explicit HttpsStandin(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::istringstream ports(read_all(folder_ / "ports"));
    for (std::string item; ports >> item;)
      if (auto eq = item.find('='); eq != std::string::npos) ports_[item.substr(0, eq)] = item.substr(eq + 1);
    trust();
  }
  ~HttpsStandin() {
    if (!trusted_) return;
    HCERTSTORE store = open_root();
    if (!store) return;
    const auto size = static_cast<DWORD>(der_.size());
    if (PCCERT_CONTEXT mine = ::CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(), size)) {
      // Deleting frees the found context.
      if (PCCERT_CONTEXT found =
              ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, mine, nullptr))
        ::CertDeleteCertificateFromStore(found);
      ::CertFreeCertificateContext(mine);
    }
    ::CertCloseStore(store, 0);
  }
  HttpsStandin(const HttpsStandin&) = delete;
  HttpsStandin& operator=(const HttpsStandin&) = delete;

  bool trusted() const { return trusted_; }
  // "trusted", "stranger" or "plain".
  std::string url(const std::string& port, const std::string& path, const std::string& host = "127.0.0.1") const {
    return (port == "plain" ? "http://" : "https://") + host + ":" + ports_.at(port) + path;
  }
  // A file the servers answer at /files/NAME.
  void put(const std::string& name, const std::string& content) const { write_all(folder_ / "files" / name, content); }

 private:
  static HCERTSTORE open_root() {
    return ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  }

  // The store reaches the registry, where the chain engine reads it, only
  // when it is closed.
  void trust() {
    const std::string pem = read_all(folder_ / "ca.pem");
    DWORD size = 0;
    if (!::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) return;
    der_.resize(size);
    if (!::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der_.data(), &size, nullptr, nullptr))
      return;
    HCERTSTORE store = open_root();
    if (!store) return;
    trusted_ = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der_.data(), size,
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    ::CertCloseStore(store, 0);
  }

  std::filesystem::path folder_;
  std::map<std::string, std::string> ports_;
  std::vector<BYTE> der_;
  bool trusted_ = false;
};

// The suites that fetch from the server: one server view, its CA trusted,
// for the whole suite.
class HttpsStandinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string folder = HttpsStandin::folder_from_env();
    if (!folder.empty()) server_ = new HttpsStandin(folder);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_) << "run under tests/stand-ins/https_server.py (QV_HTTPS_STANDIN)";
    ASSERT_TRUE(server_->trusted()) << "the test CA could not be added to the root store";
  }
  static inline HttpsStandin* server_ = nullptr;
};

}  // namespace qv::test

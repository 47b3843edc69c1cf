// The examples of docs/api.md and of the README are requests this test
// sends, in their order, to the routers the program serves, comparing
// each answer with the one the text shows beside it, so that neither can
// drift from what the service answers: the service a development home's
// start-up loads, started as the window starts it.
//
// An example is a fenced `sh` block with one curl command, followed by a
// fenced `http` block with the answer: the status line, the headers the
// example names (compared by value), a blank line and the body. In the
// body, a string "<what>" stands for any value, "<$NAME>" keeps it as
// $NAME for the requests that follow, and a "<what>" inside a longer
// string stands for any text there. Objects have exactly the members the
// text shows; arrays exactly its elements.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/language.h"
#include "core/base/secrets.h"
#include "core/base/time.h"
#include "core/access/access_runtime.h"
#include "core/exec/exec_runtime.h"
#include "core/search/preparation.h"
#include "core/stores/access_settings.h"
#include "core/stores/agent_token_store.h"
#include "core/stores/desktop_state.h"
#include "core/stores/token_id.h"
#include "service/startup_load.h"
#include "service/state/service_controller.h"
#include "service/toggles/connection_toggle.h"
#include "service/toggles/exec_switch.h"
#include "support/async_runtime.h"
#include "support/http_client.h"
#include "support/sandbox_required.h"
#include "support/scoped_env.h"

using namespace qv::stores;

namespace qv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct Example {
  std::size_t line = 0;  // of the curl command, 1-based
  std::string command;
  std::string answer;  // the http block
};

// Every curl command of `doc` in a fenced sh block with its answer.
std::vector<Example> examples_of(const std::string& doc, std::vector<std::string>& problems) {
  std::vector<Example> out;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at <= doc.size();) {
    const std::size_t end = doc.find('\n', at);
    lines.push_back(doc.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  std::optional<Example> waiting;  // a command whose answer is still to come
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with("```") || lines[i].size() == 3) continue;
    const std::string info = lines[i].substr(3);
    std::size_t close = i + 1;
    while (close < lines.size() && lines[close] != "```") ++close;
    std::string text;
    for (std::size_t k = i + 1; k < close; ++k) text += lines[k] + "\n";
    if (info == "sh") {
      if (waiting) problems.push_back("line " + std::to_string(waiting->line) + ": no answer follows the example");
      waiting.reset();
      std::size_t commands = 0;
      for (std::size_t k = i + 1; k < close; ++k)
        if (lines[k].starts_with("curl ")) {
          ++commands;
          waiting = Example{k + 1, lines[k], {}};
        }
      if (commands > 1) problems.push_back("line " + std::to_string(i + 1) + ": one curl command per example");
    } else if (info == "http") {
      if (!waiting) {
        problems.push_back("line " + std::to_string(i + 1) + ": an answer without its example");
      } else {
        waiting->answer = text;
        out.push_back(std::move(*waiting));
        waiting.reset();
      }
    }
    i = close;
  }
  if (waiting) problems.push_back("line " + std::to_string(waiting->line) + ": no answer follows the example");
  return out;
}

using Vars = std::map<std::string, std::string>;

std::string expand(const std::string& text, const Vars& vars) {
  static const std::regex name(R"(\$\{?([A-Za-z_][A-Za-z0-9_]*)\}?)");
  std::string out;
  auto begin = std::sregex_iterator(text.begin(), text.end(), name);
  std::size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    out += text.substr(last, static_cast<std::size_t>(it->position()) - last);
    auto v = vars.find((*it)[1].str());
    out += v != vars.end() ? v->second : it->str();
    last = static_cast<std::size_t>(it->position() + it->length());
  }
  return out + text.substr(last);
}

// The words of a shell command line: '...' as it is, "..." and bare words
// with their variables expanded.
std::vector<std::string> shell_words(const std::string& line, const Vars& vars) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      const std::size_t end = line.find('\'', i + 1);
      word += line.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      std::string quoted;
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) ++i;
        quoted += line[i];
      }
      word += expand(quoted, vars);
    } else {
      std::size_t end = line.find_first_of(" \t'\"", i);
      if (end == std::string::npos) end = line.size();
      word += expand(line.substr(i, end - i), vars);
      i = end - 1;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

struct Request {
  std::string method = "GET";
  std::string target;
  test::Headers headers;
  std::optional<std::string> body;
};

std::optional<Request> request_of(const std::string& command, const Vars& vars, unsigned short port, std::string& why) {
  const auto words = shell_words(command, vars);
  Request r;
  bool method_given = false;
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if ((w == "-H" || w == "-d" || w == "-X") && i + 1 == words.size()) {
      why = w + " without its value";
      return std::nullopt;
    }
    if (w == "-H") {
      const std::string& h = words[++i];
      const std::size_t colon = h.find(':');
      r.headers.emplace_back(h.substr(0, colon), h.substr(h.find_first_not_of(' ', colon + 1)));
    } else if (w == "-d") {
      r.body = words[++i];
      if (!method_given) r.method = "POST";
    } else if (w == "-X") {
      r.method = words[++i];
      method_given = true;
    } else if (w.starts_with(origin)) {
      r.target = w.substr(origin.size());
    } else {
      why = "unknown word `" + w + "`";
      return std::nullopt;
    }
  }
  if (r.target.empty()) {
    why = "no address";
    return std::nullopt;
  }
  // As curl sends it.
  if (r.body) r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  return r;
}

// Whether `got` is what `want` shows (module comment); what differs in `why`.
bool matches(const json& want, const json& got, Vars& vars, const std::string& where, std::string& why) {
  static const std::regex placeholder("<([^<>]*)>");
  if (want.is_string()) {
    const std::string& w = want.get_ref<const std::string&>();
    std::smatch whole;
    if (std::regex_match(w, whole, placeholder)) {
      const std::string name = whole[1].str();
      if (name.starts_with("$")) vars[name.substr(1)] = got.is_string() ? got.get<std::string>() : got.dump();
      return true;
    }
    if (std::regex_search(w, placeholder)) {
      if (!got.is_string()) {
        why = where + ": " + got.dump() + " is no text";
        return false;
      }
      std::string pattern;
      std::vector<std::string> names;
      std::size_t last = 0;
      for (auto it = std::sregex_iterator(w.begin(), w.end(), placeholder); it != std::sregex_iterator(); ++it) {
        const std::string literal = w.substr(last, static_cast<std::size_t>(it->position()) - last);
        pattern += std::regex_replace(literal, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
        pattern += "([\\s\\S]*)";
        names.push_back((*it)[1].str());
        last = static_cast<std::size_t>(it->position() + it->length());
      }
      pattern += std::regex_replace(w.substr(last), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
      std::smatch m;
      const std::string& g = got.get_ref<const std::string&>();
      if (!std::regex_match(g, m, std::regex(pattern))) {
        why = where + ": " + got.dump() + " is not of the form " + want.dump();
        return false;
      }
      for (std::size_t k = 0; k < names.size(); ++k)
        if (names[k].starts_with("$")) vars[names[k].substr(1)] = m[k + 1].str();
      return true;
    }
  }
  if (want.is_object() && got.is_object()) {
    for (const auto& [key, value] : want.items()) {
      if (!got.contains(key)) {
        why = where + ": `" + key + "` is missing";
        return false;
      }
      if (!matches(value, got.at(key), vars, where + "/" + key, why)) return false;
    }
    for (const auto& [key, value] : got.items())
      if (!want.contains(key)) {
        why = where + ": `" + key + "` (" + value.dump() + ") is not in the text";
        return false;
      }
    return true;
  }
  if (want.is_array() && got.is_array()) {
    if (want.size() != got.size()) {
      why = where + ": " + std::to_string(got.size()) + " elements, the text shows " + std::to_string(want.size());
      return false;
    }
    for (std::size_t i = 0; i < want.size(); ++i)
      if (!matches(want[i], got[i], vars, where + "/" + std::to_string(i), why)) return false;
    return true;
  }
  if (want != got) {
    why = where + ": " + got.dump() + ", the text shows " + want.dump();
    return false;
  }
  return true;
}

// Runs one example; what went wrong, or empty. `before` sees the request's
// target before it is sent.
std::string run_example(const Example& ex, Vars& vars, unsigned short port,
                        const std::function<void(const std::string&)>& before) {
  std::string why;
  auto request = request_of(ex.command, vars, port, why);
  if (!request) return "the command: " + why;
  before(request->target);
  auto answer = test::http_request(port, request->method, request->target, request->headers, request->body);

  std::istringstream in(ex.answer);
  std::string status_line;
  std::getline(in, status_line);
  std::smatch m;
  if (!std::regex_match(status_line, m, std::regex(R"(HTTP/1\.1 (\d{3})( .*)?)"))) return "no status line in the answer";
  std::string got_text = "HTTP/1.1 " + std::to_string(answer.status) + "\n" + answer.body;
  if (std::stoi(m[1].str()) != answer.status) return "status " + std::to_string(answer.status) + ":\n" + got_text;
  std::string line;
  while (std::getline(in, line) && !line.empty()) {
    const std::size_t colon = line.find(':');
    const std::string name = line.substr(0, colon);
    const std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
    if (answer.header(name) != value) return "header " + name + ": " + answer.header(name).value_or("(none)");
  }
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!body.empty() && body.back() == '\n') body.pop_back();
  const json want = json::parse(body, nullptr, false);
  if (want.is_discarded()) return body == answer.body ? std::string() : "the body:\n" + got_text;
  const json got = json::parse(answer.body, nullptr, false);
  if (got.is_discarded()) return "no JSON in the answer:\n" + got_text;
  if (!matches(want, got, vars, "", why)) return why + "\nthe answer:\n" + got.dump(2);
  return {};
}

// A fresh development home set up as the docs tell a user to: its folder
// `files` shared on File Access as the root `development` (holding
// docs/a.txt and the repository proj), a token with every scope, command
// execution switched on and the connection started, on a free port.
class DocExamples : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_language(Language::en);
    const fs::path files = home_ / "files";
    fs::create_directories(files / "docs");
    test::write_all(files / "docs" / "a.txt", "hello\n");
    fs::create_directories(files / "proj");
    test::write_all(files / "proj" / "README", "proj\n");
    const std::string init = "git init -q '" + (files / "proj").string() + "'";
    ASSERT_EQ(std::system(init.c_str()), 0);

    AccessSettings access;
    access.policy.roots = {{"development", files}};
    access.policy.read = access.policy.write = access.policy.search = AccessMode::folders;
    test::write_all(home_ / "file-access.json", serialize_access_settings(access));
    NewAgentTokenSecret secret = new_agent_token_secret();
    token_ = secret.secret;
    AgentTokenRecord t;
    t.id = new_agent_token_id();
    t.note = "laptop";
    t.token_hash = secret.token_hash;
    t.token_digest = secret.token_digest;
    t.token_hint = secret.token_hint;
    t.scopes = {true, true, true, true};
    t.created_at = now_rfc3339_local();
    ASSERT_TRUE(write_agent_token_store(home_ / "agent-tokens.json", std::span(&t, 1)));

    c_ = service::load_service_controller(RunProfile{ProfileKind::development, home_});
    (*c_->service.try_lock())->development_port = 0;
    c_->desktop_state.write()->device_name_update = DeviceNameUpdate{"Nq3rX0f8Ck2uYp5sLw7aZe1hTb4gVj9oRm6dIy0xQcU", true};
    auto exec_on = test::run_on(rt_, service::set_exec_enabled(c_, true));
    ASSERT_TRUE(exec_on) << exec_on.error();
    auto up = test::run_on(rt_, service::service_toggle_connection(c_, true));
    ASSERT_TRUE(up) << up.error();
    port_ = c_->status_channel.get().api_port;
  }
  void TearDown() override {
    if (!c_) return;
    c_->shutting_down.store(true);
    (void)test::run_on(rt_, service::service_toggle_connection(c_, false));
    c_->exec->settle_sandbox_check();
  }

  void run_examples_of(const fs::path& file) {
    const std::string doc = test::read_all(file);
    ASSERT_FALSE(doc.empty()) << file;
    std::vector<std::string> problems;
    const auto examples = examples_of(doc, problems);
    for (const auto& p : problems) ADD_FAILURE() << file.filename().string() << " " << p;
    Vars vars{{"T", token_}, {"B", "http://127.0.0.1:" + std::to_string(port_) + "/agent/v1"}};
    // A search answers from the index as it stands: a first search
    // builds a small one within its request only when the build's slice
    // ends in time. As the window does when it starts, the index is
    // prepared first and its state waited for, so that the example shows
    // the answer of a ready index.
    auto before = [&](const std::string& target) {
      if (target != "/agent/v1/search") return;
      search::recompute_access_roots(c_->access);
      EXPECT_EQ(*c_->access->index_clear_state.read(), access::IndexClearState::directory_search)
          << "the index is not ready";
    };
    for (const Example& ex : examples) {
      const std::string wrong = run_example(ex, vars, port_, before);
      EXPECT_TRUE(wrong.empty()) << file.filename().string() << ":" << ex.line << ": " << ex.command << "\n" << wrong;
    }
    EXPECT_FALSE(examples.empty());
  }

  fs::path source(const std::string& rel) { return fs::path(QV_TEST_DATA_DIR) / ".." / ".." / rel; }

  test::TempDir dir_;
  fs::path home_ = dir_ / "dev";
  std::string token_;
  std::uint16_t port_ = 0;
  test::AsyncRuntime rt_{4};
  std::shared_ptr<service::ServiceController> c_;
};

TEST_F(DocExamples, TheApiReferenceAnswersAsItSays) {
  REQUIRE_SANDBOX();
  run_examples_of(source("docs/api.md"));
}

TEST_F(DocExamples, TheReadmeAnswersAsItSays) {
  REQUIRE_SANDBOX();
  run_examples_of(source("README.md"));
}

// The reader itself: a command without its answer and an answer that
// differs are both found.
TEST(DocExampleReader, FindsMissingAndWrongAnswers) {
  std::vector<std::string> problems;
  const std::string doc =
      "```sh\ncurl \"$B/health\"\n```\n\n```sh\ncurl \"$B/roots\"\n```\n```http\nHTTP/1.1 200 OK\n\n{}\n```\n";
  const auto found = examples_of(doc, problems);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].line, 6u);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0], "line 2: no answer follows the example");

  Vars vars;
  std::string why;
  EXPECT_TRUE(matches(json::parse(R"({"id":"<$ID>","v":"sha256-<hex>","n":1})"),
                      json::parse(R"({"id":"job_1","v":"sha256-ab","n":1})"), vars, "", why));
  EXPECT_EQ(vars["ID"], "job_1");
  EXPECT_FALSE(matches(json::parse(R"({"n":1})"), json::parse(R"({"n":1,"extra":2})"), vars, "", why));
  EXPECT_EQ(why, ": `extra` (2) is not in the text");
  EXPECT_FALSE(matches(json::parse(R"(["a"])"), json::parse(R"(["a","b"])"), vars, "", why));
  EXPECT_FALSE(matches(json::parse(R"({"v":"sha256-<hex>"})"), json::parse(R"({"v":"md5-ab"})"), vars, "", why));
}

}  // namespace
}  // namespace qv

#include "core/stores/data_dir.h"

#include "core/base/language.h"
#include "core/files/canonical.h"
#include "core/base/text.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace qv::stores {

namespace fs = std::filesystem;

namespace {

constexpr Message kUnknownProfile{{"未知的运行配置", "Unknown runtime profile",
                                   "不明な実行プロファイルです", "알 수 없는 실행 프로필입니다"}};
// Followed by the given value and the known profiles.
constexpr Message kKnownProfiles{{"可用的配置", "profiles", "使用できるプロファイル", "사용 가능한 프로필"}};
constexpr Message kDevHomeCollides{
    {"开发数据目录不能指向正式数据目录", "The development data directory cannot point at the production directory",
     "開発用データディレクトリを本番ディレクトリに向けることはできません",
     "개발 데이터 디렉터리는 프로덕션 디렉터리를 가리킬 수 없습니다"}};

std::optional<fs::path> canonical_profile_dir() {
  auto home = platform::profile_dir();
  if (!home) return std::nullopt;
  if (auto c = platform::canonical(*home)) return files::strip_verbatim_prefix(*c);
  return files::strip_verbatim_prefix(*home);
}

std::string expand_variables(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto open = text.find('%', i);
    if (open == std::string::npos) break;
    auto close = text.find('%', open + 1);
    if (close == std::string::npos) break;
    out.append(text, i, open - i);
    std::string name = text.substr(open + 1, close - open - 1);
    auto value = name.empty() ? std::nullopt : platform::get_env(name);
    if (value && is_valid_utf8(*value)) {
      out += *value;
    } else {
      out.append(text, open, close - open + 1);
    }
    i = close + 1;
  }
  out.append(text, i, std::string::npos);
  return out;
}

}  // namespace

fs::path bridge_data_dir() {
  auto home = platform::profile_dir();
  if (!home) return fs::path(".") / ".velk-bridge";
  fs::path base = *home;
  if (auto c = platform::canonical(base)) base = *c;
  return files::strip_verbatim_prefix(base) / ".velk-bridge";
}

std::string normalize_dir_path(const fs::path& p) {
  fs::path c = p;
  if (auto r = files::canonical_path(p)) c = *r;
  std::string text = utf8_lossy(c.string());
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

std::string expand_config_folder(const std::string& raw) {
  std::string text = utf8_lossy(raw);
  if (text == "~" || text.rfind("~/", 0) == 0 || text.rfind("~\\", 0) == 0) {
    if (auto home = canonical_profile_dir()) text = home->string() + text.substr(1);
  }
  return expand_variables(text);
}

bool path_is_at_or_below(const fs::path& p, const fs::path& base) {
  auto pi = p.begin();
  for (auto bi = base.begin(); bi != base.end(); ++bi, ++pi) {
    if (bi->empty()) continue;  // trailing separator
    if (pi == p.end() || *pi != *bi) return false;
  }
  return true;
}

fs::path user_profile_dir(const fs::path& p) {
  auto raw = platform::profile_dir();
  auto canon = canonical_profile_dir();
  if (!raw || !canon) return p;
  for (const fs::path& base : {*raw, *canon}) {
    if (!path_is_at_or_below(p, base)) continue;
    fs::path out = *canon;
    auto pi = p.begin();
    for (auto bi = base.begin(); bi != base.end(); ++bi)
      if (!bi->empty()) ++pi;
    for (; pi != p.end(); ++pi)
      if (!pi->empty()) out /= *pi;
    return out;
  }
  return p;
}

std::vector<std::pair<std::string, fs::path>> existing_config_dirs(
    const std::map<std::string, std::string>& roots) {
  std::vector<std::pair<std::string, fs::path>> out;
  for (const auto& [alias, folder] : roots) {
    fs::path expanded = user_profile_dir(fs::path(expand_config_folder(folder)));
    auto meta = platform::metadata(expanded);
    if (meta && meta->kind == platform::FileKind::directory) out.emplace_back(alias, expanded);
  }
  return out;
}

Result<ProfileKind> parse_profile_argument(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--profile") continue;
    const std::string& v = args[i + 1];
    if (v == "production") return ProfileKind::production;
    if (v == "development" || v == "dev") return ProfileKind::development;
    if (v == "onboarding-qa") return ProfileKind::onboarding_qa;
    return fail(localized_text(kUnknownProfile) + " \"" + v + "\" (" + localized_text(kKnownProfiles) +
                ": " + std::string(kProfileNames) + ")");
  }
  return ProfileKind::production;
}

bool data_homes_collide(const std::string& dev, const std::string& prod) {
  auto inside = [](const std::string& a, const std::string& b) {
    return a.size() > b.size() && a.compare(0, b.size(), b) == 0 &&
           (a[b.size()] == '/' || a[b.size()] == '\\');
  };
  return dev == prod || inside(dev, prod) || inside(prod, dev);
}

Result<RunProfile> resolve_run_profile(const std::vector<std::string>& args) {
  auto kind = parse_profile_argument(args);
  if (!kind) return std::unexpected(kind.error());
  RunProfile profile;
  profile.kind = *kind;
  const fs::path production = bridge_data_dir();
  if (profile.production()) {
    profile.data_dir = production;
    return profile;
  }
  if (auto dev = platform::get_env("VELK_CONNECTOR_DEV_HOME")) {
    // An empty value would make the working folder the data home.
    if (dev->empty()) return fail(localized_text(kDevHomeCollides));
    fs::path given(*dev);
    fs::path parent = given.parent_path();
    if (given.has_filename() && !parent.empty()) {
      if (auto c = platform::canonical(parent)) parent = files::strip_verbatim_prefix(*c);
      profile.data_dir = parent / given.filename();
    } else {
      profile.data_dir = given;
    }
  } else {
    fs::path base;
    if (auto local = platform::known_folder(platform::KnownFolder::app_data_local)) base = *local;
    else {
      std::error_code ec;
      base = fs::temp_directory_path(ec);
    }
    if (auto c = platform::canonical(base)) base = files::strip_verbatim_prefix(*c);
    profile.data_dir = base / "VelkConnector" /
                       (profile.onboarding_qa() ? "onboarding-qa" : "development");
  }
  if (data_homes_collide(normalize_dir_path(profile.data_dir), normalize_dir_path(production)))
    return fail(localized_text(kDevHomeCollides));
  return profile;
}

}  // namespace qv::stores

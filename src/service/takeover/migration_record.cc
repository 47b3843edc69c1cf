#include "service/takeover/migration_record.h"

#include <algorithm>
#include <optional>

#include "core/stores/atomic_write.h"
#include "core/base/language.h"
#include "core/base/strict_json.h"
#include "platform/fs.h"

namespace qv::service::takeover {

namespace {

constexpr Message kNoSnapshot{{
    "没有可恢复的迁移快照",
    "There is no migration snapshot to restore",
    "復元できる移行スナップショットがありません",
    "복원할 마이그레이션 스냅샷이 없습니다",
}};
constexpr Message kCorrupted{{
    "迁移快照已损坏",
    "The migration snapshot is corrupted",
    "移行スナップショットが破損しています",
    "마이그레이션 스냅샷이 손상되었습니다",
}};
constexpr Message kInvalid{{
    "迁移快照格式无效",
    "The migration snapshot format is invalid",
    "移行スナップショットの形式が無効です",
    "마이그레이션 스냅샷 형식이 올바르지 않습니다",
}};
constexpr Message kSaveFailed{{
    "无法保存迁移事务；后续操作已停止",
    "Could not save the migration transaction; further operations were stopped",
    "移行トランザクションを保存できませんでした。以降の操作は停止されました",
    "마이그레이션 트랜잭션을 저장하지 못했습니다. 이후 작업을 중지했습니다",
}};

// A migration file is a few kilobytes; anything far larger is not one.
constexpr std::uint64_t kMaxFileBytes = 16u << 20;

using json::Value;

// The member `key` of `obj`, or null when absent; a repeated key makes
// the whole record unreadable.
struct Members {
  const json::Document& doc;
  const Value& obj;
  bool repeated = false;
  const Value* get(std::string_view key) {
    if (doc.repeated(obj, key)) repeated = true;
    auto it = obj.find(std::string(key));
    return it == obj.end() ? nullptr : &*it;
  }
};

std::optional<TaskRecord> read_task(const json::Document& doc, const Value& v) {
  if (!v.is_object()) return std::nullopt;
  Members m{doc, v};
  const Value* name = m.get("name");
  const Value* exists = m.get("exists");
  const Value* enabled = m.get("enabled");
  const Value* running = m.get("running");
  const Value* xml = m.get("xml");
  if (m.repeated || !name || !name->is_string() || !exists || !exists->is_boolean() || !enabled ||
      !enabled->is_boolean() || !running || !running->is_boolean())
    return std::nullopt;
  if (xml && !xml->is_string()) return std::nullopt;
  TaskRecord t;
  t.name = name->get<std::string>();
  t.exists = exists->get<bool>();
  t.enabled = enabled->get<bool>();
  t.running = running->get<bool>();
  if (xml) t.xml = xml->get<std::string>();
  return t;
}

}  // namespace

bool is_legacy_task_name(std::string_view name) {
  return std::ranges::find(kLegacyTaskNames, name) != kLegacyTaskNames.end();
}

Result<MigrationRecord> parse_migration_record(std::string_view text) {
  auto doc = json::parse_document(text, {.strip_boms = false});
  if (!doc) return fail(localized_text(kCorrupted));
  const Value& root = doc->root();
  if (!root.is_object()) return fail(localized_text(kCorrupted));
  Members m{*doc, root};
  const Value* version = m.get("schema_version");
  const Value* phase = m.get("phase");
  const Value* created = m.get("created_at");
  const Value* tasks = m.get("tasks");
  const Value* funnel = m.get("prior_funnel");
  if (m.repeated || !version || !version->is_number_unsigned() || !phase || !phase->is_string() ||
      !created || !created->is_string() || !tasks || !tasks->is_array())
    return fail(localized_text(kCorrupted));
  if (version->get<std::uint64_t>() > 0xFFFFFFFFu) return fail(localized_text(kCorrupted));

  MigrationRecord r;
  r.schema_version = static_cast<std::uint32_t>(version->get<std::uint64_t>());
  r.phase = phase->get<std::string>();
  r.created_at = created->get<std::string>();
  for (const Value& t : *tasks) {
    auto task = read_task(*doc, t);
    if (!task) return fail(localized_text(kCorrupted));
    r.tasks.push_back(std::move(*task));
  }
  if (funnel) r.prior_funnel = nlohmann::json::parse(funnel->dump());

  if (r.schema_version != 1 || r.tasks.size() != kLegacyTaskNames.size())
    return fail(localized_text(kInvalid));
  for (std::string_view name : kLegacyTaskNames) {
    auto n = std::ranges::count_if(r.tasks, [&](const TaskRecord& t) { return t.name == name; });
    if (n != 1) return fail(localized_text(kInvalid));
  }
  return r;
}

Result<MigrationRecord> load_migration_record(const std::filesystem::path& data_dir) {
  auto text = platform::read_file(data_dir / kMigrationFileName, kMaxFileBytes);
  if (!text) return fail(localized_text(kNoSnapshot));
  return parse_migration_record(*text);
}

std::string migration_record_text(const MigrationRecord& record) {
  Value tasks = Value::array();
  for (const TaskRecord& t : record.tasks) {
    Value v = Value::object();
    v["name"] = t.name;
    v["exists"] = t.exists;
    v["enabled"] = t.enabled;
    v["running"] = t.running;
    v["xml"] = t.xml;
    tasks.push_back(std::move(v));
  }
  Value v = Value::object();
  v["schema_version"] = record.schema_version;
  v["phase"] = record.phase;
  v["created_at"] = record.created_at;
  v["tasks"] = std::move(tasks);
  // The sorted tree's text read back keeps its (ascending) key order.
  v["prior_funnel"] = Value::parse(record.prior_funnel.dump());
  return json::pretty(v);
}

Status save_migration_record(const std::filesystem::path& data_dir, const MigrationRecord& record) {
  if (!write_file_atomic(data_dir / kMigrationFileName, migration_record_text(record)))
    return fail(localized_text(kSaveFailed));
  return {};
}

}  // namespace qv::service::takeover

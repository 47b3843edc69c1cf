/*
 * Pins the exact text and bytes exchanged with the Everything engine: search terms, es.exe
 * arguments, its JSON export, instance names and ini text, and the window message records.
 * Expected values are spelled out in full, so a changed key order, escape or field width fails
 * here. For the message records, u32le and u16text build the little-endian pieces and reply
 * assembles them into a well-formed answer. The decoder test first reads such answers, then
 * damages one field or length at a time and expects a refusal. The tests share no state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include "core/search/everything/es_command.h"
#include "core/search/everything/instance_config.h"
#include "platform/everything_ipc.h"
#include "support/scoped_env.h"

namespace qv::search::everything {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

TEST(EverythingTerms, PlainTermsAndRegexForms) {
  EXPECT_EQ(plain_search_term("  report_2024.pdf "), "report_2024.pdf");
  EXPECT_EQ(plain_search_term("文档-1"), "文档-1");
  // Underscore, dot and hyphen pass inside a term, as above, but not as its first character; inner
  // spaces, quotes and operators also rule out the plain form.
  for (const char* t : {"", "  ", "a b", "c++", "-rf", ".hidden", "_x", "a*b", "a\"b"})
    EXPECT_FALSE(plain_search_term(t)) << t;
  EXPECT_EQ(escape_everything_regex("c++"), "(?i)c\\+\\+");
  // Outer blanks are trimmed before the (?i) prefix is added, while the inner space stays as it
  // is.
  EXPECT_EQ(escape_everything_regex(" a b "), "(?i)a b");
  EXPECT_EQ(escape_everything_regex("\\.^$|?*+()[]{}"), "(?i)\\\\\\.\\^\\$\\|\\?\\*\\+\\(\\)\\[\\]\\{\\}");
}

TEST(EverythingTerms, MessageInterfaceSearchText) {
  EXPECT_EQ(everything_ipc_search_text(std::nullopt, "report.pdf"), "report.pdf");
  // Unlike the es.exe form, the message text writes the space and the plus as hex escapes (\x20,
  // \x2b); é passes unchanged.
  EXPECT_EQ(everything_ipc_search_text(std::nullopt, "a b"), "regex:(?i)a\\x20b");
  EXPECT_EQ(everything_ipc_search_text(std::nullopt, "c+é"), "regex:(?i)c\\x2bé");
  EXPECT_EQ(everything_ipc_search_text(std::string("C:\\Docs"), "x"), "\"C:\\Docs\\\" x");
  EXPECT_EQ(everything_ipc_search_text(std::string("C:\\"), ""), "\"C:\\\" ");
  EXPECT_EQ(everything_ipc_search_text(std::nullopt, "  "), "");
}

TEST(EverythingTerms, EsArgumentVector) {
  const fs::path out = "/idx/result-x.json";
  EXPECT_EQ(es_query_arguments(std::nullopt, std::nullopt, "report_2024.pdf", 2048, out),
            (Args{"-timeout", "100", "-n", "2048", "-no-result-error", "-export-json", "/idx/result-x.json",
                  "report_2024.pdf"}));
  // Each argument is its own vector element, so the quote in the folder and the space in the regex
  // are expected without command-line quoting.
  EXPECT_EQ(es_query_arguments(std::string("VelkFiles-1-2"), fs::path("/data/a\"b"), "a b", 1, out),
            (Args{"-instance", "VelkFiles-1-2", "-timeout", "100", "-n", "1", "-no-result-error", "-path",
                  "/data/a\"b", "-export-json", "/idx/result-x.json", "-regex", "(?i)a b"}));
  // A term that looks like an option never stands alone.
  auto args = es_query_arguments(std::nullopt, std::nullopt, "-delete", 5, out);
  // The leading dash makes this no plain term, so it goes out as a regex whose (?i) prefix keeps
  // the last argument from starting with a dash.
  EXPECT_EQ(args.back(), "(?i)-delete");
  EXPECT_EQ(args[args.size() - 2], "-regex");
  // A blank term adds neither a term nor -regex, which leaves the export path last.
  EXPECT_EQ(es_query_arguments(std::nullopt, std::nullopt, " ", 5, out).back(), "/idx/result-x.json");
}

TEST(EverythingExport, ReadsFileNamesOnly) {
  // The leading byte order mark is accepted and the extra size key is ignored.
  auto rows = parse_everything_export_text("\xEF\xBB\xBF[{\"filename\":\"C:\\\\a.txt\",\"size\":3},{\"filename\":\"b\"}]");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[1], fs::path("b"));
  EXPECT_TRUE(parse_everything_export_text("[]"));
  // One bad element refuses the whole export. The last two cases are a repeated filename key and
  // text after the closing bracket.
  for (const char* bad : {"", "{}", "[1]", "[{}]", R"([{"filename":1}])", R"([{"filename":"a","filename":"b"}])",
                          R"([{"filename":"a"}] x)"})
    EXPECT_FALSE(parse_everything_export_text(bad)) << bad;
}

TEST(EverythingExport, SizeLimitIsInclusive) {
  test::TempDir tmp;
  std::string doc = R"([{"filename":"a"}])";
  // Trailing spaces are valid JSON, so padding reaches the limit to the byte without changing the
  // rows; one more space below must fail on size alone.
  std::string exact = doc + std::string(kMaxExportBytes - doc.size(), ' ');
  test::write_all(tmp / "exact.json", exact);
  EXPECT_TRUE(parse_everything_export(tmp / "exact.json"));
  test::write_all(tmp / "over.json", exact + " ");
  auto over = parse_everything_export(tmp / "over.json");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Everything export too large");
  EXPECT_FALSE(parse_everything_export(tmp / "missing.json"));
}

TEST(EverythingInstance, NamesAndFolders) {
  const auto h = everything_scope_hash("/data/everything", {"/a", "/b"}, true);
  EXPECT_EQ(h, everything_scope_hash("/data/everything", {"/a", "/b"}, true));  // stable
  // Folder order counts towards the hash, so the same folders in another order give another scope.
  EXPECT_NE(h, everything_scope_hash("/data/everything", {"/b", "/a"}, true));
  // With the last argument false, different folders give the same hash.
  EXPECT_EQ(everything_scope_hash("/d", {"/a"}, false), everything_scope_hash("/d", {"/b"}, false));
  EXPECT_EQ(everything_instance_name(0xab12, 4312), "VelkFiles-000000000000ab12-4312");
  EXPECT_EQ(everything_instance_folder_name(0xab12, false), "scope-000000000000ab12");
  EXPECT_EQ(everything_instance_folder_name(0xab12, true), "ntfs-v1");

  auto list = everything_folder_list({fs::path("C:\\"), fs::path("\\\\?\\D:\\data")}, {{fs::path("C:\\"), "g"}});
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, Args{"D:\\data"});
  // The ini joins folders with commas on one line, so a comma or a line break inside a name would
  // be read as a separator.
  auto comma = everything_folder_list({fs::path("/data/a,b")}, {});
  ASSERT_FALSE(comma);
  EXPECT_EQ(comma.error(), "unsupported Everything folder");
  EXPECT_FALSE(everything_folder_list({fs::path("/a\nb")}, {}));
}

TEST(EverythingInstance, IniText) {
  const std::string common =
      "auto_include_fixed_volumes=0\r\nauto_include_removable_volumes=0\r\nauto_include_fixed_refs_volumes=0\r\n"
      "auto_include_removable_refs_volumes=0\r\nauto_include_cdrom_volumes=0\r\nshow_tray_icon=0\r\n"
      "check_for_updates_on_startup=0\r\nsearch_history_enabled=0\r\nrun_history_enabled=0\r\n"
      "http_server_enabled=0\r\netp_server_enabled=0\r\n";
  EXPECT_EQ(everything_ini_text({}, {}),
            "\xEF\xBB\xBF[Everything]\r\napp_data=0\r\nrun_as_admin=0\r\nservice=0\r\n" + common +
                "folders=\r\nfolder_monitor_changes=\r\nfolder_rescan_if_full_list=\r\nfolder_update_types=\r\n");
  EXPECT_EQ(everything_ini_text({"D:\\data"}, {{fs::path("c:\\"), "\\\\?\\Volume{1}"}}),
            "\xEF\xBB\xBF[Everything]\r\napp_data=0\r\nrun_as_admin=0\r\nservice=1\r\n" + common +
                "folders=D:\\data\r\nfolder_monitor_changes=1\r\nfolder_rescan_if_full_list=1\r\n"
                "folder_update_types=0\r\nservice_pipe_name=\\\\.\\PIPE\\Everything Service\r\n"
                "ntfs_volume_guids=\"\\\\\\\\?\\\\Volume{1}\"\r\nntfs_volume_paths=\"C:\"\r\n"
                "ntfs_volume_includes=1\r\nntfs_volume_monitors=1\r\n");
  // The per-folder settings are parallel lists, with one entry for each folder.
  EXPECT_NE(everything_ini_text({"a", "b"}, {}).find("folders=a,b\r\nfolder_monitor_changes=1,1\r\n"
                                                     "folder_rescan_if_full_list=1,1\r\nfolder_update_types=0,0\r\n"),
            std::string::npos);
}

// Low byte first: 0x11223344 gives 44 33 22 11, whatever the host's byte order.
std::string u32le(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string u16text(std::u16string_view t, bool zero = true) {
  std::string s;
  for (char16_t c : t) s += static_cast<char>(c & 0xFF), s += static_cast<char>(c >> 8);
  if (zero) s.append(2, '\0');
  return s;
}

// total, count, offset, flags, sort, items..., texts...
std::string reply(std::vector<std::u16string> rows, std::uint32_t flags = 4) {
  std::string head = u32le(static_cast<std::uint32_t>(rows.size())) + u32le(static_cast<std::uint32_t>(rows.size())) +
                     u32le(0) + u32le(flags) + u32le(1);
  // Text offsets count from the start of the reply: a 20-byte head plus 8 bytes per item. With two
  // rows the first text is at 36; C:\a takes 4 + 8 + 2 bytes, so the second is at 50.
  std::size_t at = 20 + rows.size() * 8;
  std::string items, texts;
  for (const auto& r : rows) {
    items += u32le(0) + u32le(static_cast<std::uint32_t>(at + texts.size()));
    // The length counts UTF-16 units and leaves out the closing zero.
    texts += u32le(static_cast<std::uint32_t>(r.size())) + u16text(r);
  }
  return head + items + texts;
}

TEST(EverythingIpcRecords, QueryLayout) {
  const std::string q = platform::encode_everything_query(0x11223344, 7, 256, 44, u"ab");
  // The caller's four numbers are joined by fixed values: 0 in third place, then 4 and 1, the same
  // pair reply writes as flags and sort.
  EXPECT_EQ(q, u32le(0x11223344) + u32le(7) + u32le(0) + u32le(256) + u32le(44) + u32le(4) + u32le(1) + u16text(u"ab"));
}

TEST(EverythingIpcRecords, ReplyParsing) {
  auto rows = platform::decode_everything_reply(reply({u"C:\\a", u"C:\\é"}));
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<std::u16string>{u"C:\\a", u"C:\\é"}));
  // A bare 20-byte head is a valid answer with no rows, not a failure.
  EXPECT_TRUE(platform::decode_everything_reply(reply({}))->empty());

  // 36 bytes: head 0-19, item 20-27 with its text offset at 24, length at 28, the x at 32 and the
  // zero unit at 34. The edits below use these positions.
  std::string good = reply({u"x"});
  EXPECT_FALSE(platform::decode_everything_reply(reply({u"x"}, 2)));         // request flags
  EXPECT_FALSE(platform::decode_everything_reply(good.substr(0, 19)));       // shorter than the head
  EXPECT_FALSE(platform::decode_everything_reply(good.substr(0, good.size() - 1)));  // zero unit cut
  std::string no_zero = good;
  no_zero[no_zero.size() - 2] = 'z';
  EXPECT_FALSE(platform::decode_everything_reply(no_zero));
  std::string many = good;
  // Byte 4 holds the count; 1000 items would need 8020 bytes.
  many.replace(4, 4, u32le(1000));  // items beyond the data
  EXPECT_FALSE(platform::decode_everything_reply(many));
  std::string inside = good;
  inside.replace(24, 4, u32le(20));  // text offset inside the item table
  EXPECT_FALSE(platform::decode_everything_reply(inside));
  std::string longer = good;
  // Doubled into bytes this length is 0x80000000, past the signed 32-bit range, so the bounds
  // check has to hold without wrapping.
  longer.replace(28, 4, u32le(0x40000000));  // length beyond the data
  EXPECT_FALSE(platform::decode_everything_reply(longer));
}

}  // namespace
}  // namespace qv::search::everything

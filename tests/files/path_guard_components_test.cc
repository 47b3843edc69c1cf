// The Windows path rules are pure functions on text: these tables run on
// every host.
#include "core/files/components.h"

#include <gtest/gtest.h>

#include "core/files/canonical.h"
#include "core/files/folders.h"
#include "core/files/protected_list.h"
#include "platform/unicode.h"

using namespace qv::files;

namespace qv {
namespace {

constexpr PathStyle W = PathStyle::windows;
constexpr PathStyle P = PathStyle::posix;

// Full case mapping ("ß" -> "SS") comes from ICU on Linux; the Windows NLS
// upper-casing maps one character to one and leaves "ß" as it is.
constexpr bool kFullCaseMapping = kHostPathStyle == PathStyle::posix;

// "Unc(srv,share) / a b" style summary of a split, to compare against.
std::string describe(std::string_view text, PathStyle style) {
  // Pieces are joined by one blank, so the kind and order of the components can be read off the
  // result: "C:x" gives "Disk(C) x", while "C:\x" gives "Disk(C) / x". The "/" stands for the root
  // component under either style.
  std::string out;
  for (const PathComponent& c : path_components(text, style)) {
    if (!out.empty()) out += ' ';
    switch (c.kind) {
      case ComponentKind::prefix:
        // Which fields count depends on the kind: server and share for the two UNC forms, the
        // drive for the two disk forms, and server alone for the other two, where it holds the one
        // name after the prefix, such as COM1 in "\\.\COM1".
        switch (c.prefix) {
          case PrefixKind::verbatim: out += "Verbatim(" + std::string(c.server) + ")"; break;
          case PrefixKind::verbatim_unc:
            out += "VerbatimUnc(" + std::string(c.server) + "," + std::string(c.share) + ")";
            break;
          // The literal is made a std::string before the drive is added: a bare literal plus a
          // char would move a pointer instead of appending a letter.
          case PrefixKind::verbatim_disk: out += std::string("VerbatimDisk(") + c.drive + ")"; break;
          case PrefixKind::device_ns: out += "DeviceNs(" + std::string(c.server) + ")"; break;
          case PrefixKind::unc:
            out += "Unc(" + std::string(c.server) + "," + std::string(c.share) + ")";
            break;
          case PrefixKind::disk: out += std::string("Disk(") + c.drive + ")"; break;
        }
        break;
      case ComponentKind::root_dir: out += "/"; break;
      case ComponentKind::cur_dir: out += "."; break;
      case ComponentKind::parent_dir: out += ".."; break;
      case ComponentKind::normal: out += std::string(c.text); break;
    }
  }
  return out;
}

// Doubled and trailing separators leave no component, and "." survives only at the very start:
// ".\a\.\b\.." becomes ". a b ..", with the ".." kept and not resolved. Prefixes other than a
// plain drive bring a root component even when no separator follows, so "\\?\C:" has a root and
// "C:x" has none. Under POSIX rules "\" and "C:" are ordinary parts of names.
TEST(PathComponents, SplitsEveryPrefixKind) {
  struct Case {
    const char* text;
    PathStyle style;
    const char* expected;
  } cases[] = {
      {R"(C:\Data\x)", W, "Disk(C) / Data x"},
      {"C:/Data//x/", W, "Disk(C) / Data x"},
      {"C:x", W, "Disk(C) x"},
      {R"(\\?\C:\Data)", W, "VerbatimDisk(C) / Data"},
      {R"(\\?\C:)", W, "VerbatimDisk(C) /"},
      {R"(\\?\UNC\srv\share\a)", W, "VerbatimUnc(srv,share) / a"},
      {R"(\\?\pipe\x)", W, "Verbatim(pipe) / x"},
      {R"(\\.\COM1)", W, "DeviceNs(COM1) /"},
      {R"(\\srv\share\a\b)", W, "Unc(srv,share) / a b"},
      {"//srv/share", W, "Unc(srv,share) /"},
      {R"(\x)", W, "/ x"},
      {R"(.\a\.\b\..)", W, ". a b .."},
      {R"(a\.)", W, "a"},
      {"/usr//lib/", P, "/ usr lib"},
      {R"(/a\b)", P, R"(/ a\b)"},
      {"./a/./b", P, ". a b"},
      {"C:/x", P, "C: x"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.text, c.style), c.expected) << c.text;
}

// On Windows an absolute path needs both a prefix and a root: "C:x" lacks the root and "\x" lacks
// the drive, so both depend on the current folder or drive.
TEST(PathComponents, AbsoluteAndRebuilt) {
  EXPECT_TRUE(is_absolute_path(R"(C:\x)", W));
  EXPECT_TRUE(is_absolute_path(R"(\\srv\share)", W));
  EXPECT_TRUE(is_absolute_path(R"(\\?\C:)", W));
  EXPECT_FALSE(is_absolute_path("C:x", W));
  EXPECT_FALSE(is_absolute_path(R"(\x)", W));
  EXPECT_TRUE(is_absolute_path("/x", P));
  EXPECT_FALSE(is_absolute_path("x", P));

  // Splitting and joining again normalizes a text: "C:/a//b/" becomes drive, root, a, b and comes
  // back as "C:\a\b". A UNC share gains a final "\" because its root component is written out.
  auto rebuild = [](std::string_view t, PathStyle s) { return join_components(path_components(t, s), s); };
  EXPECT_EQ(rebuild("C:/a//b/", W), R"(C:\a\b)");
  EXPECT_EQ(rebuild("C:a", W), "C:a");
  EXPECT_EQ(rebuild(R"(\\srv\share)", W), R"(\\srv\share\)");
  EXPECT_EQ(rebuild(R"(\\?\UNC\srv\share\x)", W), R"(\\?\UNC\srv\share\x)");
  EXPECT_EQ(rebuild("//a//b/", P), "/a/b");
}

// Whole components are compared, so ".sshx" is not below ".ssh". The plain and verbatim forms of a
// drive or share count as the same prefix, but a root must match a root, which is why "C:x" is not
// below "C:\x". The name inside a bare "\\?\name" prefix is still compared with case, as the pipe
// row shows.
TEST(PathComponents, PrefixTestIgnoringCase) {
  struct Case {
    const char* path;
    const char* base;
    PathStyle style;
    bool expected;
  } cases[] = {
      {R"(c:\data\x)", R"(\\?\C:\Data)", W, true},
      {R"(\\?\UNC\srv\share\a)", R"(\\SRV\Share\A)", W, true},
      {R"(\\SRV\Share\A)", R"(\\?\UNC\srv\share\a)", W, true},
      {R"(C:\Program Files (x86))", R"(C:\Program Files)", W, false},
      {R"(c:\users\ME\.SSH\id)", R"(C:\Users\me\.ssh)", W, true},
      {R"(C:\Users\me\.sshx)", R"(C:\Users\me\.ssh)", W, false},
      {R"(D:\x)", R"(C:\)", W, false},
      {R"(\\srv\other\x)", R"(\\srv\share)", W, false},
      {R"(C:x)", R"(C:\x)", W, false},
      {"C:/data/x", R"(C:\DATA)", W, true},
      {R"(C:\data)", R"(C:\data\x)", W, false},
      {R"(\\?\pipe\x)", R"(\\?\PIPE\x)", W, false},
      {R"(\\.\COM1)", R"(\\.\COM1)", W, true},
      {R"(a\b)", "a", W, true},
      {"/home/ME/.SSH/id", "/home/me/.ssh", P, true},
      {"/home/me/.sshx", "/home/me/.ssh", P, false},
      {R"(/a\b)", "/a", P, false},
      {"/a", "/", P, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(path_starts_with_ignore_case(c.path, c.base, c.style), c.expected)
        << c.path << " below " << c.base;
  if (kFullCaseMapping) {
    // "straße" upper-cases to "STRASSE", six characters to seven, so names of different length can
    // be equal. The mapping depends on the host, not on the style argument, hence the condition
    // around a Windows-style check.
    EXPECT_TRUE(path_starts_with_ignore_case(R"(C:\STRASSE\x)", R"(c:\straße)", W));
  }
}

// The list answers as path_starts_with_ignore_case against each entry:
// where its tree could go wrong is entries that share names or lie below
// one another, names that fold alike in other bytes, and paths that stop
// inside an entry or run past a name's end.
TEST(ProtectedList, HoldsWhatLiesAtOrBelowAnEntryIgnoringCase) {
  // Paths made from UTF-8 text: a narrow literal becomes a Windows path
  // through the process's code page, not as UTF-8.
  const auto u8 = [](const char* text) { return path_from_text(text); };
  // The entry "app" comes after "app/keys", which lies below it: the shorter entry must still
  // cover the whole of "app", whatever the order of insertion. The folder ".config" is only a step
  // on the way to an entry and is not held itself.
  const ProtectedList list = {u8("/home/me/.ssh"), u8("/home/me/.config/app/keys"), u8("/home/me/.config/app"),
                              u8("/data/\xc3\x84rger"), u8("/home/me/notes.txt")};
  struct Case {
    const char* path;
    bool held;
  } cases[] = {
      {"/home/me/.ssh", true},          {"/HOME/ME/.SSH/id_rsa", true},      {"/home/me/.sshx", false},
      {"/home/me", false},              {"/home/me/.config", false},         {"/home/me/.config/App/x", true},
      {"/home/me/.config/apps", false}, {"/data/\xc3\xa4RGER/x", true},      {"/data/Arger", false},
      {"/home/me/notes.txt", true},     {"/home/me/notes.txt2", false},      {"/home//me/./.ssh/", true},
      {"home/me/.ssh", false},          {"/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list.holds(u8(c.path)), c.held) << c.path;
    bool by_entry = false;
    // The same question is put to each entry in turn, without the tree, and must give the same
    // answer. A row failing only in the first check points to the tree, one failing in both to the
    // comparison or the table.
    for (const auto& entry : list) by_entry |= path_starts_with_ignore_case(u8(c.path), entry);
    EXPECT_EQ(by_entry, c.held) << c.path;
  }
  if (kFullCaseMapping) {
    // The literal is split before "e" because "e" is a hex digit and would otherwise be read as
    // part of the \x9f escape.
    EXPECT_TRUE(ProtectedList{u8("/data/stra\xc3\x9f" "e")}.holds(u8("/DATA/STRASSE/x")));
  }
  // A copy keeps its own tree; the root entry holds every absolute path.
  ProtectedList copy = list;
  // The entry is added after copying, so the two queries below differ only if the lists do not
  // share their tree. It also shows that push_back updates what holds() searches.
  copy.push_back("/");
  EXPECT_TRUE(copy.holds("/srv/x"));
  EXPECT_FALSE(list.holds("/srv/x"));
  EXPECT_FALSE(ProtectedList{}.holds("/home/me/.ssh"));
}

// Only case and the form of the prefix are strict here. The texts are still split into components,
// so the doubled and trailing slashes in "/home/me//x/" do not matter.
TEST(PathComponents, ExactPrefixTestTellsCaseAndPrefixFormsApart) {
  EXPECT_TRUE(path_starts_with_exact(R"(\\?\C:\Data\x)", R"(\\?\C:\Data)", W));
  EXPECT_FALSE(path_starts_with_exact(R"(\\?\C:\data\x)", R"(\\?\C:\Data)", W));
  EXPECT_FALSE(path_starts_with_exact(R"(C:\Data\x)", R"(\\?\C:\Data)", W));
  EXPECT_FALSE(path_starts_with_exact("/home/ME", "/home/me", P));
  EXPECT_TRUE(path_starts_with_exact("/home/me//x/", "/home/me/", P));
}

TEST(PathComponents, ComponentEqualityIsFullUnicodeUpperCase) {
  if (kFullCaseMapping) {
    EXPECT_TRUE(component_eq_ignore_case("straße", "STRASSE"));
  }
  // "Ä" and "ä" map one to one, so this holds on both kinds of host, unlike the "ß" pair above.
  EXPECT_TRUE(component_eq_ignore_case("Ärger", "äRGER"));
  EXPECT_FALSE(component_eq_ignore_case("a", "b"));
  // The byte 0xff is not valid UTF-8; a name that cannot be decoded must still equal itself.
  EXPECT_TRUE(component_eq_ignore_case("\xff", "\xff"));
}

// ASCII names take a path of their own; the answers must stay those of
// full upper-casing: letters only fold onto letters, and a name with any
// other character is compared by the Unicode tables.
TEST(PathComponents, CaseBlindEqualityOfAsciiAndOtherNames) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // "@" is 0x40 and "`" is 0x60, "[" is 0x5B and "{" is 0x7B: each pair differs by 0x20, just as
  // "A" and "a" do. Folding by that bit without checking for letters would make them equal.
  const Case cases[] = {
      {"Docs", "dOCS", true},     {"a_b-1.TXT", "A_B-1.txt", true},
      {"a@", "A`", false},        {"[x]", "{X}", false},  // differ by the case bit, but are no letters
      {"ab", "abc", false},       {"", "", true},
  };
  // The Kelvin sign lower-cases to "k", so a comparison by lower case would call that pair equal;
  // the upper-case rule keeps them apart.
  const Case unicode_cases[] = {
      {"dotless\xc4\xb1", "DOTLESSI", true},  // "ı" upper-cases to "I"
      {"\xe2\x84\xaa", "k", false},           // the Kelvin sign upper-cases to itself
  };
  // Both orders are asked because a row can have an ASCII name on one side only, and the choice
  // between the ASCII and the Unicode comparison must not depend on which side it is.
  auto check = [](const Case& c) {
    EXPECT_EQ(component_eq_ignore_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(component_eq_ignore_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
  };
  for (const auto& c : cases) check(c);
  if (kFullCaseMapping)
    for (const auto& c : unicode_cases) check(c);
  // "[" comes right after "Z" and "`" right before "a" in ASCII, so a letter range one character
  // too wide would change them here.
  EXPECT_EQ(platform::lowercase_full("MiXed-123_[Z]"), "mixed-123_[z]");
  EXPECT_EQ(platform::uppercase_full("MiXed-123_`z`"), "MIXED-123_`Z`");
}

// A drive root is a drive with a root and nothing after it: "C:" fails for want of the root,
// "C:\x" for its extra name. POSIX "/" counts as one too. Two leading separators alone do not make
// a UNC path: "\\.\pipe\x" is a device path, and under POSIX rules "//srv/share" is just a path.
TEST(PathComponents, DriveRootsAndUncPaths) {
  struct Case {
    const char* text;
    PathStyle style;
    bool drive_root;
    bool unc;
  } cases[] = {
      {R"(C:\)", W, true, false},         {R"(\\?\D:\)", W, true, false},
      {"C:/", W, true, false},            {"C:", W, false, false},
      {R"(C:\x)", W, false, false},       {R"(\\srv\share\)", W, false, true},
      {R"(\\?\UNC\srv\share)", W, false, true}, {"//srv/share/x", W, false, true},
      {R"(\\.\pipe\x)", W, false, false}, {R"(\\?\C:\x)", W, false, false},
      {"/", P, true, false},              {"/home", P, false, false},
      {"//srv/share", P, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_drive_root(c.text, c.style), c.drive_root) << c.text;
    EXPECT_EQ(is_unc_path(c.text, c.style), c.unc) << c.text;
  }
}

TEST(PathComponents, DisplayTexts) {
  EXPECT_EQ(path_text_to_display(R"(\\?\UNC\srv\share\a)"), R"(\\srv\share\a)");
  EXPECT_EQ(path_text_to_display(R"(\\?\C:\x)"), R"(C:\x)");
  EXPECT_EQ(path_text_to_display(R"(C:\x)"), R"(C:\x)");

  // Trailing separators are all dropped, and the rest keeps the slashes it was written with. A
  // text that is no UNC path gives nullopt rather than being returned unchanged.
  EXPECT_EQ(unc_display_text(R"(\\?\UNC\srv\share\\)", W), R"(\\srv\share)");
  EXPECT_EQ(unc_display_text(R"(\\srv\share\)", W), R"(\\srv\share)");
  EXPECT_EQ(unc_display_text("//srv/share//", W), "//srv/share");
  EXPECT_EQ(unc_display_text(R"(C:\x)", W), std::nullopt);
  EXPECT_EQ(unc_display_text("//srv/share", P), std::nullopt);
}

TEST(PathComponents, VerbatimPrefixStripping) {
  EXPECT_EQ(strip_verbatim_prefix(R"(\\?\C:\Data)", W), R"(C:\Data)");
  EXPECT_EQ(strip_verbatim_prefix(R"(\\?\C:)", W), "C:");
  EXPECT_EQ(strip_verbatim_prefix(R"(\\?\UNC\srv\share)", W), R"(\\?\UNC\srv\share)");
  // The prefix "\\?\C:\" is 7 characters long, so this text has 204, and 200 once the 4 characters
  // of "\\?\" are gone. One character more and the text must come back with its prefix, as the
  // check on "over" shows.
  std::string at_limit = R"(\\?\C:\)" + std::string(204 - 7, 'a');
  std::string over = at_limit + "a";
  EXPECT_EQ(strip_verbatim_prefix(at_limit, W), at_limit.substr(4));
  EXPECT_EQ(strip_verbatim_prefix(over, W), over);
  EXPECT_EQ(strip_verbatim_prefix(R"(\\?\C:\x)", P), R"(\\?\C:\x)");
}

TEST(PathComponents, FindsKnownShareByLowerCasedText) {
  // Entries 1 and 2 are the same once lower-cased, so the answer 1 shows that the first match
  // wins, even though entry 2 matches exactly. "C:\srv" is listed as well, yet "c:\srv" is not
  // found, because only UNC texts are looked up.
  std::vector<std::string> texts = {R"(C:\srv)", R"(\\SRV\Straße)", R"(\\srv\straße)"};
  EXPECT_EQ(find_unc_text(texts, R"(\\srv\straße)", W), 1u);
  EXPECT_EQ(find_unc_text(texts, R"(\\srv\other)", W), std::nullopt);
  EXPECT_EQ(find_unc_text(texts, R"(c:\srv)", W), std::nullopt);
}

TEST(PathComponents, TextRoundTripKeepsUtf8) {
  const std::string name = "数据/ファイル/é";
  EXPECT_EQ(path_text(path_from_text(name)), name);
}

}  // namespace
}  // namespace qv

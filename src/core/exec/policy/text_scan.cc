/*
 * Lowercases a command text once, cuts it into words, segments and pipe stages, and runs eight
 * independent pattern tests over them. Scan owns the lowered string and the tests only read its
 * views. Some tests search the raw text, some compare whole words, and those where position
 * matters walk one segment or the stages in order, so that a switch is tied to its own command.
 * The path-only scan builds no Scan but shares the two path tests.
 */
#include "core/exec/policy/text_scan.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

#include "core/base/text.h"

namespace qv::exec {

namespace {

using Words = std::vector<std::string_view>;

// Byte length of the white space or separator starting at `i`, 0 when none.
std::size_t separator_at(std::string_view t, std::size_t i) {
  // Plain char may be signed, and then a byte such as 0xc2 would compare as negative and match
  // none of the constants below.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[k]); };
  unsigned char c = b(i);
  if ((c >= 0x09 && c <= 0x0d) || c == ' ') return 1;
  switch (c) {
    case '"': case '&': case '\'': case '(': case ')': case ';': case '`': case '|': return 1;
    default: break;
  }
  std::size_t left = t.size() - i;
  if (c == 0xc2 && left >= 2 && (b(i + 1) == 0x85 || b(i + 1) == 0xa0)) return 2;  // U+0085, U+00A0
  // A multi-byte form cut short by the end of the text is no separator; its bytes stay in the
  // word.
  if (left < 3) return 0;
  unsigned char c1 = b(i + 1), c2 = b(i + 2);
  if (c == 0xe1 && c1 == 0x9a && c2 == 0x80) return 3;  // U+1680
  if (c == 0xe2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8a) || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf))
    return 3;  // U+2000..200A, U+2028, U+2029, U+202F
  if (c == 0xe2 && c1 == 0x81 && c2 == 0x9f) return 3;  // U+205F
  if (c == 0xe3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  return 0;
}

// Pieces of `t` between occurrences of any byte of `cuts`, empty ones kept.
std::vector<std::string_view> cut_at(std::string_view t, std::string_view cuts) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = t.find_first_of(cuts, start);
    if (at == std::string_view::npos) {
      out.push_back(t.substr(start));
      return out;
    }
    out.push_back(t.substr(start, at - start));
    start = at + 1;
  }
}

bool contains(std::string_view t, std::string_view needle) { return t.find(needle) != std::string_view::npos; }

bool one_of(std::string_view w, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), w) != set.end();
}

bool any_word(const Words& words, std::initializer_list<std::string_view> set) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return one_of(w, set); });
}

// For a word that begins with '-', sets `rest` to what follows all its
// leading '-' characters; false for any other word.
bool switch_rest(std::string_view w, std::string_view& rest) {
  if (!w.starts_with('-')) return false;
  std::size_t at = w.find_first_not_of('-');
  // A word made only of dashes, such as "--", gives an empty `rest`, which fails every prefix test
  // with a minimum of 1 or more.
  rest = at == std::string_view::npos ? std::string_view{} : w.substr(at);
  return true;
}

bool prefix_of(std::string_view part, std::string_view whole, std::size_t min, std::size_t max) {
  // Example with "encodedcommand", 3 and 14: "enc" passes, "en" is too short, and "encx" does not
  // begin the whole word.
  return part.size() >= min && part.size() <= max && whole.starts_with(part);
}

bool is_powershell_word(std::string_view w) {
  return one_of(command_word_leaf(w), {"pwsh", "pwsh.exe", "powershell", "powershell.exe"});
}

// A switch that ends PowerShell's option parsing: -c, -com .. -command, -f .. -file.
bool is_command_or_file_switch(std::string_view rest) {
  return rest == "c" || prefix_of(rest, "command", 3, 7) || prefix_of(rest, "file", 1, 4);
}

// The lowered text with its words, segments and pipe stages, cut once.
struct Scan {
  std::string text;
  Words words;
  // segment_texts[n] and segments[n] describe the same segment; admin_tool pairs them by index.
  std::vector<std::string_view> segment_texts;
  std::vector<Words> segments;
  std::vector<Words> stages;

  Scan(const Scan&) = delete;  // the views point into `text`
  explicit Scan(std::string_view input) : text(ascii_lower(input)) {
    words = split_command_words(text);
    // Cutting at single bytes makes "a && b" three segments, the middle one empty, so code that
    // takes the front of a segment must check for emptiness first.
    segment_texts = cut_at(text, "\n&;|");
    for (std::string_view s : segment_texts) segments.push_back(split_command_words(s));
    // Only '|' ends a stage, so "a; b | c" has two stages and the first holds both a and b.
    for (std::string_view s : cut_at(text, "|")) stages.push_back(split_command_words(s));
  }
};

bool obfuscated(const Scan& s) {
  // No PowerShell word is required in this first pass, so at least three letters of the switch
  // are: "-enc" counts anywhere, while "-e" is left to the pass below.
  std::string_view rest;
  for (std::string_view w : s.words)
    if (switch_rest(w, rest) && prefix_of(rest, "encodedcommand", 3, 14)) return true;
  for (const Words& seg : s.segments) {
    // Once a PowerShell word is seen, one letter is enough, until a command or file switch hands
    // the remaining words to the command or script. "pwsh -nop -e x" returns true at "-e"; in
    // "pwsh -c foo -e x" the "-c" ends the watch first. The flag starts afresh in each segment.
    bool watching = false;
    for (std::string_view w : seg) {
      if (is_powershell_word(w)) {
        watching = true;
      } else if (watching && switch_rest(w, rest)) {
        if (prefix_of(rest, "encodedcommand", 1, 14)) return true;
        if (is_command_or_file_switch(rest)) watching = false;
      }
    }
  }
  if (any_word(s.words, {"invoke-expression", "frombase64string", "-ec", "iex"})) return true;
  bool decoding = false;
  for (const Words& stage : s.stages) {
    // Tested before this stage can set `decoding`, so the interpreter must stand in a later stage
    // than the decoder: "base64 -d x | sh" matches, "sh x | base64 -d" does not. The flag is never
    // cleared, so stages in between, as in "base64 -d x | tee y | sh", do not hide the pair.
    if (decoding && any_word(stage, {"sh", "zsh", "bash", "dash", "perl", "ruby", "node", "python", "python3"}))
      return true;
    if (any_word(stage, {"base64"}) && any_word(stage, {"--decode", "-d"})) decoding = true;
  }
  return false;
}

// The .NET method names decide by themselves. Otherwise a download word must be present together
// with something that runs the result.
bool download_cradle(const Scan& s) {
  const std::string& t = s.text;
  if (contains(t, "downloadstring")) return true;
  if (contains(t, "net.webclient") && (contains(t, "downloaddata") || contains(t, "downloadfile"))) return true;
  if (!any_word(s.words, {"iwr", "irm", "curl", "wget", "curl.exe", "wget.exe", "invoke-webrequest",
                          "invoke-restmethod"}))
    return false;
  // Starts at 1 because only a stage after a pipe can receive the download: "curl x | sh" matches
  // at stage 1.
  for (std::size_t i = 1; i < s.stages.size(); ++i)
    for (std::string_view w : s.stages[i])
      if (is_powershell_word(w) || one_of(w, {"sh", "iex", "zsh", "cmd", "bash", "dash", "perl", "ruby", "node",
                                              "python", "cmd.exe", "python3", "invoke-expression"}))
        return true;
  // Covers forms without a pipe. In "iex (iwr x)" the parentheses are separators, so both names
  // come out as whole words.
  return any_word(s.words, {"invoke-expression", "eval", "iex"});
}

// Compared with every word, not only the one in command position, so "env sudo ls" matches at its
// second word. Entries must be lowercase, and the array size must grow with the list.
constexpr std::array<std::string_view, 62> kAdminWords{
    "format", "diskpart", "bcdedit", "shutdown", "restart-computer", "stop-computer", "schtasks",
    "register-scheduledtask", "set-itemproperty", "new-itemproperty", "remove-itemproperty",
    "clear-itemproperty", "rename-itemproperty", "set-service", "stop-service", "start-service", "new-service",
    "remove-service", "netsh", "icacls", "takeown", "runas", "start-process", "sudo", "su", "doas", "pkexec",
    "passwd", "chpasswd", "useradd", "usermod", "userdel", "visudo", "chown", "chmod", "chattr", "mount",
    "umount", "mkfs", "fdisk", "parted", "dd", "iptables", "ip6tables", "nft", "ufw", "firewall-cmd", "sysctl",
    "crontab", "reboot", "poweroff", "halt", "chroot", "nsenter", "unshare", "bwrap", "sandbox-exec", "csrutil",
    "diskutil", "dscl", "spctl", "osascript"};

// The word `k` places after `i` in `seg`, empty when there is none.
std::string_view word_after(const Words& seg, std::size_t i, std::size_t k) {
  // The empty result is in none of the callers' read-only lists, so a tool named without a
  // subcommand, such as a bare "reg", counts as changing the system.
  return i + k < seg.size() ? seg[i + k] : std::string_view{};
}

bool registry_write(std::string_view seg_text, const Words& seg) {
  if (!contains(seg_text, "hkcu:") && !contains(seg_text, "hklm:") && !contains(seg_text, "registry::"))
    return false;
  // A segment that names a registry path is taken as a write unless it begins with a known reading
  // command.
  if (seg.empty() || !one_of(seg.front(), {"gp", "gi", "gci", "gpv", "get-item", "test-path", "get-childitem",
                                           "get-itemproperty", "get-itempropertyvalue"}))
    return true;
  // A reader can still hold a nested command, since parentheses do not end a segment: "gi
  // (new-item hkcu:\x)" begins with "gi" but matches at "new-item".
  for (std::string_view w : seg) {
    if (one_of(w, {"ni", "ri", "rp", "sp", "clv", "rni", "rnp"})) return true;
    for (std::string_view verb : {"set-", "new-", "remove-", "clear-", "rename-", "move-", "copy-"})
      if (w.starts_with(verb)) return true;
  }
  return false;
}

// The segment's program word: its first word, or after env/exec/command
// the first later word that is neither a switch nor an assignment.
std::string_view program_word(const Words& seg) {
  if (seg.empty()) return {};
  if (!one_of(seg.front(), {"env", "exec", "command"})) return seg.front();
  // Example: "env -i a=1 security x" skips "-i" and "a=1" and gives "security".
  for (std::size_t i = 1; i < seg.size(); ++i)
    if (!seg[i].starts_with('-') && !contains(seg[i], "=")) return seg[i];
  return {};
}

bool admin_tool(const Scan& s) {
  for (std::string_view w : s.words)
    if (std::find(kAdminWords.begin(), kAdminWords.end(), w) != kAdminWords.end()) return true;
  if (contains(s.text, "-verb runas")) return true;
  for (std::size_t n = 0; n < s.segments.size(); ++n) {
    const Words& seg = s.segments[n];
    for (std::size_t i = 0; i < seg.size(); ++i) {
      // Dropping the folder part makes "/bin/systemctl" and "systemctl" compare alike. The tests
      // below list the read-only subcommands, so an unknown one counts as a change.
      std::string_view leaf = command_word_leaf(seg[i]);
      std::string_view next = word_after(seg, i, 1);
      if ((leaf == "reg" || leaf == "reg.exe") && next != "query") return true;
      if (leaf == "sc.exe" && !one_of(next, {"qc", "query", "queryex", "enumdepend", "qdescription"})) return true;
      if (leaf == "systemctl" &&
          !one_of(next, {"show", "status", "is-active", "is-enabled", "list-units", "list-unit-files"}))
        return true;
      if (leaf == "launchctl" && !one_of(next, {"list", "print"})) return true;
      // The service name comes first here, so the verb is two places on: "service x status" is the
      // accepted form.
      if (leaf == "service" && word_after(seg, i, 2) != "status") return true;
    }
    if (registry_write(s.segment_texts[n], seg)) return true;
    // "security" is also an ordinary word, so it counts only as the segment's program: "echo
    // security" does not match.
    if (command_word_leaf(program_word(seg)) == "security") return true;
  }
  return false;
}

bool force_push(const Scan& s) {
  // The substring test for "--force" also covers "--force-with-lease".
  return contains(s.text, "git push") && (contains(s.text, "--force") || any_word(s.words, {"-f"}));
}

bool destructive_git(const Scan& s) { return contains(s.text, "git reset --hard") || contains(s.text, "git clean"); }

// rm followed, in its segment, by both a recursive and a force mark.
bool recursive_forced_rm(const Words& seg) {
  for (std::size_t i = 0; i < seg.size(); ++i) {
    if (command_word_leaf(seg[i]) != "rm") continue;
    // Both marks start afresh for each rm and may come from one switch or several: "rm -rf x" and
    // "rm -r -f x" match, "rm -r x" does not.
    bool recursive = false, force = false;
    for (std::size_t k = i + 1; k < seg.size(); ++k) {
      std::string_view w = seg[k];
      // What follows "--" is an operand, so in "rm -- -rf" the last word is a file name.
      if (w == "--") break;
      if (w == "--recursive") {
        recursive = true;
      } else if (w == "--force") {
        force = true;
      } else if (w.size() >= 2 && w[0] == '-' && w[1] != '-') {
        // The text is already lowercased, so "-R" arrives here as "-r".
        recursive = recursive || contains(w.substr(1), "r");
        force = force || contains(w.substr(1), "f");
      }
    }
    if (recursive && force) return true;
  }
  return false;
}

bool destructive_delete(const Scan& s) {
  const std::string& t = s.text;
  if (contains(t, "remove-item") && (contains(t, "-recurse") || contains(t, "-force"))) return true;
  if (contains(t, "/s") && any_word(s.words, {"rmdir", "rd", "del", "erase"})) return true;
  for (const Words& seg : s.segments) {
    // "-delete" counts only when find is the segment's first word.
    if (!seg.empty() && seg.front() == "find" && any_word(seg, {"-delete"})) return true;
    if (recursive_forced_rm(seg)) return true;
  }
  return false;
}

bool path_escape(std::string_view lowered, const Words& words) {
  // The substrings catch a climb inside a path, as in "a/../b"; the word test catches a lone "..",
  // as in "cd ..". A range such as "v1..v2" matches neither.
  return contains(lowered, "..\\") || contains(lowered, "../") || any_word(words, {".."});
}

// Matched as substrings of lowered text, so entries must be lowercase. A leading separator asks
// for the start of a path component: "/.ssh" is found in "~/.ssh/x" but not in "my.ssh". Entries
// holding a separator mostly come in both slash forms.
constexpr std::array<std::string_view, 20> kSensitivePaths{
    ".velk-bridge", "\\.ssh",       "/.ssh",        "\\.aws",        "/.aws",
    "\\.gnupg",     "/.gnupg",      "/.kube",       "\\.kube",       "/.docker",
    "\\.docker",    ".git/hooks",   ".git\\hooks",  "\\startup",     "/etc/shadow",
    "/etc/sudoers", "launchagents", "launchdaemons", "library/keychains", "config/autostart"};

bool sensitive(std::string_view lowered) {
  return std::any_of(kSensitivePaths.begin(), kSensitivePaths.end(),
                     [&](std::string_view p) { return contains(lowered, p); });
}

}  // namespace

std::string_view command_word_leaf(std::string_view word) {
  std::size_t at = word.find_last_of("/\\");
  return at == std::string_view::npos ? word : word.substr(at + 1);
}

std::vector<std::string_view> split_command_words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    std::size_t n = separator_at(text, i);
    if (n == 0) {
      // Stepping by single bytes does not split a UTF-8 character, because a continuation byte
      // never equals the first byte of a separator.
      ++i;
      continue;
    }
    // Adjacent separators leave `i` equal to `start`, which is how empty pieces are dropped.
    if (i > start) out.push_back(text.substr(start, i - start));
    i += n;
    start = i;
  }
  if (i > start) out.push_back(text.substr(start, i - start));
  return out;
}

std::vector<RiskCategory> scan_command_text(std::string_view text) {
  Scan s(text);
  std::vector<RiskCategory> out;
  auto add_if = [&](bool holds, RiskCategory c) {
    if (holds) out.push_back(c);
  };
  // The sequence of these calls produces the documented order, and one call per category keeps the
  // list free of duplicates.
  add_if(obfuscated(s), RiskCategory::obfuscated_command);
  add_if(download_cradle(s), RiskCategory::download_cradle);
  add_if(admin_tool(s), RiskCategory::system_admin_tool);
  add_if(force_push(s), RiskCategory::remote_force_push);
  add_if(destructive_git(s), RiskCategory::destructive_git);
  add_if(destructive_delete(s), RiskCategory::destructive_delete);
  add_if(path_escape(s.text, s.words), RiskCategory::path_escape_attempt);
  add_if(sensitive(s.text), RiskCategory::sensitive_path);
  return out;
}

std::vector<RiskCategory> scan_path_references(std::string_view text) {
  // Needs a name of its own: the words passed to path_escape are slices of this string.
  std::string lowered = ascii_lower(text);
  std::vector<RiskCategory> out;
  if (path_escape(lowered, split_command_words(lowered))) out.push_back(RiskCategory::path_escape_attempt);
  if (sensitive(lowered)) out.push_back(RiskCategory::sensitive_path);
  return out;
}

}  // namespace qv::exec

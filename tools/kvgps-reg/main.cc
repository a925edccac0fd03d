// kvgps-reg: the registry of one home from the command line, in the manner of
// the familiar reg tool. Users set by hand what no program writes (the
// minimum log interval, the power timeouts, "Drivers\Active" entries for
// receivers the automatic scan does not find) and look at what the programs
// stored.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/home.h"
#include "platform/registry.h"
#include "platform/registry_errors.h"
#include "platform/registry_key.h"
#include "platform/text.h"
#include "tools/kvgps-reg/value_text.h"

namespace kvgps {
namespace {

// Printed as it stands to stdout when Parse answers kHelp. The options it describes are the ones
// kOptions lets Parse accept, so a change to one needs the same change to the other.
constexpr const char* kUsage = R"(Usage:
  kvgps-reg query  KEY [/v NAME | /ve] [/s]
  kvgps-reg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]
  kvgps-reg delete KEY [/v NAME | /ve] [/f]

Reads and changes the registry of the GPS engine's home:
$KVGPS_HOME/registry.sqlite3 (default ~/.local/share/kvgps).

  KEY  HKLM\SUBKEY or HKCU\SUBKEY; HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER
       are accepted too. Names ignore case. Quote the key for the shell:
       'HKLM\SOFTWARE\Kavrin\GPS Engine'
  /v   the value to query, add or delete
  /ve  the key's unnamed value
  /s   query: list the subkeys with all their values, all the way down
  /t   add: REG_SZ (the default), REG_DWORD or REG_BINARY
  /d   add: the data; text for REG_SZ, a number for REG_DWORD (decimal, or
       hex after 0x; a negative decimal is stored as its two's complement),
       hex digits for REG_BINARY
  /f   add: replace an existing value without asking;
       delete: delete without asking
Without /v or /ve, add creates the key, and delete removes the key with all
its values and subkeys. Options may be written with a dash too (-v).

Examples:
  kvgps-reg query 'HKLM\SOFTWARE\Kavrin\GPS Engine'
  kvgps-reg add 'HKLM\SOFTWARE\Kavrin\GPS Engine' /v MinLogIntervalInMSec /t REG_DWORD /d 250
  kvgps-reg add 'HKLM\Drivers\Active\90' /v Name /d COM9:
  kvgps-reg add 'HKLM\Drivers\Active\90' /v DevicePath /d /dev/ttyUSB0
  kvgps-reg delete 'HKLM\Drivers\Active\90' /f
)";

// Each command is its own bit, so OptionSpec::commands can be a mask of the commands an option is
// allowed with. For example, "s" carries 1 (kQuery), and with add (2) the test 1 & 2 gives 0, so
// /s is rejected.
enum Command : unsigned { kQuery = 1, kAdd = 2, kDelete = 4 };

struct CommandName {
  const char* name;
  Command command;
};
// Matched against argv[1] with SameText, so "QUERY" and "Query" select the same command.
constexpr CommandName kCommands[] = {{"query", kQuery}, {"add", kAdd}, {"delete", kDelete}};

// An option as Parse looks it up: the name without its leading / or -, and whether the next
// argument is taken as its data.
struct OptionSpec {
  const char* name;
  bool takes_data;
  unsigned commands;  // where it is allowed
};
// The only options Parse knows. An option that is not listed here, or is listed without the
// current command's bit, is reported as an invalid argument.
constexpr OptionSpec kOptions[] = {
    {"v", true, kQuery | kAdd | kDelete},
    {"ve", false, kQuery | kAdd | kDelete},
    {"s", false, kQuery},
    {"t", true, kAdd},
    {"d", true, kAdd},
    {"f", false, kAdd | kDelete},
};

struct Root {
  const char* short_name;
  const char* long_name;
  HKEY key;
};
// Either spelling picks the entry. The long name is the one that appears in listings and messages.
const Root kRoots[] = {{"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                       {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER}};

// Filled by Parse and read by Query, Add and Delete. options maps an option's name to its data,
// with an empty string for the flags /ve, /s and /f, whose presence alone is tested through Has.
struct Request {
  Command command = kQuery;
  HKEY root = nullptr;
  std::string shown;    // the key as listed: long root name and path
  std::u16string path;  // below the root, empty for the root itself
  std::map<std::string, std::string> options;

  bool Has(const char* option) const { return options.count(option) != 0; }
  bool NamesValue() const { return Has("v") || Has("ve"); }
  // An empty name addresses the key's unnamed value, which is what /ve means.
  std::u16string Value() const { return Has("v") ? ToUtf16(options.at("v")) : u""; }
  std::string ValueShown() const { return Has("v") ? options.at("v") : "(Default)"; }
};

// The length check matters because strncasecmp compares only a.size() characters, so without it
// "q" would match "query". It also keeps the comparison inside the string_view, which need not end
// in a NUL.
bool SameText(std::string_view a, const char* b) {
  return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

bool IsHelp(std::string_view arg) {
  return arg == "/?" || arg == "-?" || arg == "-h" || arg == "--help" || arg == "help";
}

// Answers 1, so callers can return it directly as the exit status.
int Complain(const std::string& message) {
  fprintf(stderr, "ERROR: %s\n", message.c_str());
  return 1;
}

int Fail(LONG err) { return Complain(RegistryErrorText(err)); }
// Fail for a RegKey that could not be opened, which left the cause there.
int FailLast() { return Fail(static_cast<LONG>(GetLastError())); }

// Asks the user on the terminal. Without one there is nobody to ask, and
// the answer is no.
bool Confirm(const std::string& question, const std::string& without_terminal) {
  if (!isatty(STDIN_FILENO)) {
    Complain(without_terminal);
    return false;
  }
  printf("%s (Yes/No)? ", question.c_str());
  fflush(stdout);
  std::string answer;
  // At end of input getline leaves the answer empty, and that counts as no.
  std::getline(std::cin, answer);
  // Only "y" or "yes", in any case, confirms. Anything else cancels.
  if (SameText(answer, "y") || SameText(answer, "yes")) return true;
  printf("The operation was canceled by the user.\n");
  return false;
}

// The root is the text before the first backslash. For example, "hklm\SOFTWARE\X\" gives root
// "hklm", and after stripping the rest becomes "SOFTWARE\X", shown as
// "HKEY_LOCAL_MACHINE\SOFTWARE\X". A bare "HKLM" leaves path empty. Doubled backslashes inside the
// path are kept.
bool ParseKey(std::string_view text, Request* r) {
  // Without a backslash, find returns npos and the whole text is taken as the root.
  std::string_view root = text.substr(0, text.find('\\'));
  std::string_view rest = text.substr(root.size());
  while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  for (const Root& candidate : kRoots) {
    if (SameText(root, candidate.short_name) || SameText(root, candidate.long_name)) {
      r->root = candidate.key;
      r->path = ToUtf16(rest);
      r->shown = std::string(candidate.long_name) + (rest.empty() ? "" : "\\") + std::string(rest);
      return true;
    }
  }
  return false;
}

enum class Parsed { kRun, kHelp, kBad };

// The checks run in order: help, the command in argv[1], the key in argv[2], then the options,
// then how the options combine. A help word at any of these places wins over the errors that would
// follow it.
Parsed Parse(int argc, char** argv, Request* r) {
  if (argc >= 2 && IsHelp(argv[1])) return Parsed::kHelp;
  if (argc < 3) {
    Complain("Too few arguments. Type \"kvgps-reg --help\" for usage.");
    return Parsed::kBad;
  }
  bool known = false;
  for (const CommandName& c : kCommands) {
    // The comma operator sets both the command and the flag in one statement.
    if (SameText(argv[1], c.name)) r->command = c.command, known = true;
  }
  if (!known) {
    Complain(std::string("Unknown command '") + argv[1] +
             "'. Type \"kvgps-reg --help\" for usage.");
    return Parsed::kBad;
  }
  if (IsHelp(argv[2])) return Parsed::kHelp;
  if (!ParseKey(argv[2], r)) {
    Complain(std::string("Invalid key name '") + argv[2] +
             "'. A key starts with HKLM\\ or HKCU\\.");
    return Parsed::kBad;
  }
  for (int i = 3; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (IsHelp(arg)) return Parsed::kHelp;
    const OptionSpec* spec = nullptr;
    // A lone "/" or "-" is never looked up, so it falls through to the invalid-argument error.
    if (arg.size() > 1 && (arg[0] == '/' || arg[0] == '-')) {
      for (const OptionSpec& o : kOptions) {
        // An option that exists but is not allowed for this command leaves spec null, so it gets
        // the same message as an unknown option.
        if (SameText(arg.substr(1), o.name) && (o.commands & r->command)) spec = &o;
      }
    }
    if (!spec) {
      Complain("Invalid argument '" + std::string(arg) + "' for " + argv[1] +
               ". Type \"kvgps-reg --help\" for usage.");
      return Parsed::kBad;
    }
    // A repeated option is refused even when both occurrences carry the same data.
    if (r->Has(spec->name)) {
      Complain("The option " + std::string(arg) + " is given twice.");
      return Parsed::kBad;
    }
    if (spec->takes_data && i + 1 == argc) {
      Complain("The option " + std::string(arg) + " needs a value.");
      return Parsed::kBad;
    }
    // The next argument is taken as data even if it starts with / or -. That is what lets "/d
    // /dev/ttyUSB0" store a device path.
    r->options[spec->name] = spec->takes_data ? argv[++i] : "";
  }
  if (r->Has("v") && r->Has("ve")) {
    Complain("Give /v or /ve, not both.");
    return Parsed::kBad;
  }
  // /t and /d are only meaningful for a value, so add without /v or /ve may only create the key.
  if ((r->Has("t") || r->Has("d")) && !r->NamesValue()) {
    Complain("/t and /d need the value's name: /v NAME or /ve.");
    return Parsed::kBad;
  }
  return Parsed::kRun;
}

// The value's name, its type and its data, each indented by four spaces. An empty name is the
// unnamed value.
void PrintValue(const char16_t* name, DWORD type, const uint8_t* data, DWORD size) {
  std::string shown = *name ? ToUtf8(name) : "(Default)";
  printf("    %s    %s    %s\n", shown.c_str(), TypeName(type),
         FormatData(type, data, size).c_str());
}

// Lists `key`, shown as `shown`: its values, then its subkeys (with
// `recurse` their listings). False when something could not be read; the
// rest is listed all the same.
bool List(HKEY key, const std::string& shown, bool recurse) {
  printf("%s\n", shown.c_str());
  std::vector<uint8_t> data(kRegMaxValueBytes + 2);  // room for any value
  char16_t name[kRegMaxNameChars + 1];
  bool ok = true;
  for (DWORD i = 0;; ++i) {
    // chars and size are reset on every pass because RegEnumValueW overwrites them with the
    // lengths it actually returned.
    DWORD chars = std::size(name), type = 0, size = data.size();
    LONG err = RegEnumValueW(key, i, name, &chars, nullptr, &type, data.data(), &size);
    if (err == ERROR_NO_MORE_ITEMS) break;
    // A damaged value is reported and skipped, and enumeration goes on with the next index.
    if (err == ERROR_INVALID_DATA) {
      Complain("The value '" + ToUtf8(name) + "' of " + shown + " is damaged.");
      ok = false;
      continue;
    }
    // Fail prints the error and returns 1, so this returns false at once. The rest of this key's
    // values and all its subkeys go unlisted.
    if (err != ERROR_SUCCESS) return Fail(err) == 0;
    PrintValue(name, type, data.data(), size);
  }
  printf("\n");
  for (DWORD i = 0;; ++i) {
    DWORD chars = std::size(name);
    LONG err = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (err == ERROR_NO_MORE_ITEMS) break;
    if (err != ERROR_SUCCESS) return Fail(err) == 0;
    std::string child = shown + "\\" + ToUtf8(name);
    if (!recurse) {
      printf("%s\n", child.c_str());
      continue;
    }
    RegKey sub;
    if (!sub.Open(key, name)) {
      // FailLast() == 0 is false: the reason is printed, the listing is marked as failed, and the
      // next subkey is still listed.
      ok = FailLast() == 0 && ok;  // deleted meanwhile
      continue;
    }
    // The recursive call comes before && ok so that an earlier failure cannot short-circuit it and
    // skip the subtree.
    ok = List(sub.get(), child, true) && ok;
  }
  return ok;
}

int Query(const Request& r) {
  RegKey key;
  // Open leaves its error code behind, and FailLast reports it.
  if (!key.Open(r.root, r.path.c_str())) return FailLast();
  int status = 0;
  if (r.NamesValue()) {
    std::vector<uint8_t> data(kRegMaxValueBytes + 2);
    DWORD type = 0, size = data.size();
    std::u16string name = r.Value();
    // On success, size holds the number of bytes stored for the value.
    LONG err = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, data.data(), &size);
    if (err == ERROR_SUCCESS) {
      printf("\n%s\n", r.shown.c_str());
      PrintValue(name.c_str(), type, data.data(), size);
      printf("\n");
    } else {
      status = Fail(err);
    }
  } else {
    printf("\n");
    // The exit status is 1 when anything could not be read, even though everything readable has
    // already been printed.
    status = List(key.get(), r.shown, r.Has("s")) ? 0 : 1;
  }
  return status;
}

int Add(const Request& r) {
  DWORD type = REG_SZ;
  // Without /t the type stays REG_SZ. TypeFromName answers 0 for an unknown name, and 0 is never a
  // valid type here.
  if (r.Has("t") && (type = TypeFromName(r.options.at("t"))) == 0) {
    return Complain("Invalid type '" + r.options.at("t") +
                    "'. Use REG_SZ, REG_DWORD or REG_BINARY.");
  }
  std::vector<uint8_t> data;
  std::string error;
  // The data are encoded before the key is created, so bad data leave the registry untouched. A
  // missing /d means empty text: REG_SZ stores just its NUL, REG_BINARY stores zero bytes, and
  // REG_DWORD is refused.
  if (r.NamesValue() && !EncodeData(type, r.Has("d") ? r.options.at("d") : "", &data, &error)) {
    return Complain(error);
  }
  RegKey key;
  // Without /v or /ve, creating the key is the whole operation.
  if (!key.Create(r.root, r.path.c_str())) return FailLast();
  LONG err = ERROR_SUCCESS;
  if (r.NamesValue()) {
    std::u16string name = r.Value();
    // With null buffers this only tests whether the value exists. A damaged value
    // (ERROR_INVALID_DATA) counts as existing too.
    LONG exists = RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr);
    if ((exists == ERROR_SUCCESS || exists == ERROR_INVALID_DATA) && !r.Has("f") &&
        !Confirm("Value " + r.ValueShown() + " exists, overwrite",
                 "Value " + r.ValueShown() + " exists; add /f to replace it.")) {
      return 1;
    }
    err = RegSetValueExW(key.get(), name.c_str(), 0, type, data.data(), data.size());
  }
  if (err != ERROR_SUCCESS) return Fail(err);
  printf("The operation completed successfully.\n");
  return 0;
}

int Delete(const Request& r) {
  // Without a value name, an empty path would delete the root itself. This is refused before
  // anything is opened.
  if (!r.NamesValue() && r.path.empty()) return Complain("A root key cannot be deleted.");
  RegKey key;
  if (!key.Open(r.root, r.path.c_str(), KEY_ALL_ACCESS)) return FailLast();
  LONG err;
  if (r.NamesValue()) {
    std::u16string name = r.Value();
    // When the value does not exist, this error reaches Fail without asking the user first.
    err = RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (err == ERROR_SUCCESS || err == ERROR_INVALID_DATA) {
      if (!r.Has("f") && !Confirm("Delete the registry value " + r.ValueShown(),
                                  "Deleting needs /f when there is no terminal to ask.")) {
        return 1;
      }
      err = RegDeleteValueW(key.get(), name.c_str());
    }
  } else {
    key.reset();  // opened only to learn that it exists
    if (!r.Has("f") && !Confirm("Permanently delete the registry key " + r.shown,
                                "Deleting needs /f when there is no terminal to ask.")) {
      return 1;
    }
    // Removes the key with everything below it, addressed from the root again now that the handle
    // is closed.
    err = RegDeleteTreeW(r.root, r.path.c_str());
  }
  if (err != ERROR_SUCCESS) return Fail(err);
  printf("The operation completed successfully.\n");
  return 0;
}

}  // namespace
}  // namespace kvgps

int main(int argc, char** argv) {
  using namespace kvgps;
  Request request;
  switch (Parse(argc, argv, &request)) {
    case Parsed::kHelp:
      fputs(kUsage, stdout);
      return 0;
    case Parsed::kBad:
      return 1;
    case Parsed::kRun:
      break;
  }
  // Each command's return value is the process exit status.
  switch (request.command) {
    case kQuery:
      return Query(request);
    case kAdd:
      return Add(request);
    case kDelete:
      return Delete(request);
  }
  // Reached only if command holds something outside the three enumerators.
  return 1;
}

// What the kvgps subcommands share: exit codes, messages, reaching the
// engine, and the arguments several commands take (on|off, numbers, models,
// ports).
//
// Every message goes to stderr and starts with "kvgps <command>: ", so a
// script that captures stdout gets data only.
#ifndef KVGPS_TOOLS_KVGPS_CLI_SUPPORT_H_
#define KVGPS_TOOLS_KVGPS_CLI_SUPPORT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/engine_link.h"
#include "platform/types.h"

namespace kvgps {

// The exit codes of every subcommand.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;    // the engine refused, or the work failed
constexpr int kExitUsage = 2;     // the command line is wrong
constexpr int kExitNoEngine = 3;  // no engine runs, or none could be reached

// Prints "kvgps <command>: <message>".
void Note(const char* command, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The same, answering `code`.
int Fail(int code, const char* command, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Prints the message and a hint at "kvgps <command> --help"; answers
// kExitUsage.
int UsageError(const char* command, const char* format, ...) __attribute__((format(printf, 2, 3)));

// What the engine's published window block says, read without starting
// anything. kEnding: the engine has marked its block on the way out.
enum class EnginePresence { kAbsent, kEnding, kRunning };
EnginePresence ProbeEngine(HWND* window = nullptr);

// Connects to the engine, starting it when none runs, as every client
// does. Null, after telling why, when it cannot be reached.
std::unique_ptr<EngineLink> ConnectOrComplain(const char* command,
                                              StartMode mode = StartMode::kOnDemand);

// "on" or "off".
bool ParseSwitch(const char* arg, bool* on);
// A decimal integer in [min, max], nothing else.
bool ParseInteger(const char* arg, long min, long max, long* out);

// The entry of `names` that `arg` names: its index (when `arg` is a number
// in range), the name exactly, else the one name equal to it when case is
// ignored. -1 when none does, or when several differ only in case.
int MatchName(const char* arg, const std::vector<std::u16string>& names);
// How many letters must be inserted, removed or changed to make `word` of
// `name`, case ignored.
size_t EditDistance(const char* word, std::u16string_view name);
// The index of the name of `names` nearest to `word`; -1 when there is none.
int NearestName(const char* word, const std::vector<std::u16string>& names);
// Up to `count` of `names`, nearest to `word` first, quoted and separated
// by commas.
std::string NearestNames(const char* word, const std::vector<std::u16string>& names,
                         size_t count);

// The published receiver models; the engine publishes them when it starts,
// so callers connect first.
std::vector<std::u16string> PublishedModels();
// The options (ports or cities) of `model`.
std::vector<std::u16string> OptionNames(EngineLink* link, int model);
// A published receiver model, as MatchName finds it.
bool ResolveModel(const char* arg, int* model);
// An option (port or city) of `model`, as MatchName finds it.
bool ResolveOption(EngineLink* link, int model, const char* arg, int* option);

// The receiver the engine stored ("Device", "Option"), UTF-8; empty texts
// when they are not set.
void StoredReceiver(std::string* model, std::string* option);

// The folder recordings go to and bare log names are taken from: the
// stored "LogPath", or the engine's own default when none is stored.
std::u16string LogFolder();

// Makes sure the engine's value `name` holds `value`, as the engine stores
// a change when it happens. When it does not (the engine could not store
// it), stores it here; when that fails too, tells why and answers false.
bool EnsureStored(const char* command, const char16_t* name, DWORD value);

// Stores the engine's text value `name`; when that fails, tells why and
// answers false.
bool StoreEngineText(const char* command, const char16_t* name, const std::string& text);

// For a setting the engine reads as it starts: says, when an engine runs,
// that it follows the change once it starts again.
void NoteRestartNeeded(const char* command);

// Why the engine's settings cannot be stored now (a full disk, a read-only
// home, no permission), in plain words; empty when nothing is in the way.
// Learnt from the file system, then by storing a value again as it is,
// which changes nothing.
std::string StoreProblem();

// The stored "LogPath" exactly as it is (or that there is none), so that a
// command the engine refuses can put it back and change nothing.
struct StoredLogPath {
  bool present = false;
  DWORD type = 0;
  std::vector<uint8_t> data;
};
StoredLogPath SaveLogPath();
void RestoreLogPath(const StoredLogPath& saved);

}  // namespace kvgps

#endif  // KVGPS_TOOLS_KVGPS_CLI_SUPPORT_H_

// The engine's own sentences, manufacturer code "KVN", that mark GPS logs:
// who recorded (101), with which engine and receiver (102), when (103),
// into which file (104), and free text (100).
#ifndef KVGPS_ENGINE_SENTENCES_H_
#define KVGPS_ENGINE_SENTENCES_H_

#include <string>

#include "engine/engine_state.h"

namespace kvgps {

// The sentence ids.
constexpr int kSentenceText = 100;      // free text
constexpr int kSentenceRecorder = 101;  // who recorded: the machine
constexpr int kSentenceEngine = 102;    // with which engine and receiver
constexpr int kSentenceTime = 103;      // when
constexpr int kSentenceLogPath = 104;   // into which file

// Builds sentence `id` into `out` (emptied first), "*", checksum and CR LF
// included. 101 to 104 are the header sentences; 100 carries `text`; any
// other id gives "$PKVN100,<id>*". `text` is 8-bit already (a log path
// converted by its caller) and may be null.
void BuildSentence(const EngineState& state, int id, const char* text, std::string* out);

// The log path as sentence 104 carries it: at most 256 bytes of 8-bit text.
std::string LogPathText(std::u16string_view path);

// The machine facts sentence 101 reports, from the nearest things Linux has
// to the handheld's system parameters.
struct PlatformFacts {
  std::string platform_type;  // the operating system's name
  std::string oem_info;       // the machine's maker and model
  int processor_type;         // the platform's processor-type number
  int os_major, os_minor;     // the kernel's version
};
PlatformFacts ReadPlatformFacts();

// Sentence 101 for the given facts; BuildSentence passes the machine's own.
void BuildRecorderSentence(const PlatformFacts& facts, std::string* out);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_SENTENCES_H_

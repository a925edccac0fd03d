// kvgpseng: the GPS engine program.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/engine_main.h"
#include "engine/engine_state.h"
#include "platform/text.h"

namespace {

constexpr const char* kUsage =
    "usage: kvgpseng [GPSPERSISTENT | GPSKILL | GPSUNSUSPEND]\n"
    "\n"
    "The GPS engine: owns the receiver and serves up to 32 client programs.\n"
    "Clients start it when they need it; it ends when the last one detaches.\n"
    "\n"
    "  GPSPERSISTENT  keep running when the last client detaches\n"
    "  GPSKILL        tell the running engine to quit\n"
    "  GPSUNSUSPEND   tell the running engine that the system resumed: it\n"
    "                 reopens a running receiver\n"
    "\n"
    "Its state lives in KVGPS_HOME (default ~/.local/share/kvgps).\n";

// Words a user types to learn about a program, never meant to start it.
bool AsksAbout(int argc, char** argv, const char* word) {
  return argc == 2 && std::strcmp(argv[1], word) == 0;
}

// An option the engine does not know ("--bogus", "-x"): a slip of the
// user's, who would not want an engine started for it. Any other word
// starts the engine as the command line always has.
bool IsUnknownOption(int argc, char** argv) { return argc >= 2 && argv[1][0] == '-'; }

}  // namespace

int main(int argc, char** argv) {
  if (AsksAbout(argc, argv, "--help") || AsksAbout(argc, argv, "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (AsksAbout(argc, argv, "--version")) {
    std::printf("kvgpseng build %d\n", kvgps::ENGINE_BUILD);
    return 0;
  }
  if (IsUnknownOption(argc, argv)) {
    std::fprintf(stderr, "kvgpseng: unknown option '%s'\n", argv[1]);
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The engine is steered by its whole command line, as one text.
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return kvgps::RunEngine(kvgps::ToUtf16(line));
}

// kvgps: the command-line client of the GPS engine.
#include <cstdio>
#include <cstring>

#include "tools/kvgps/commands.h"

namespace kvgps {
namespace {

constexpr Command kCommands[] = {
    {"decode", DecodeMain, "[--sirf] FILE|-",
     "decode a receiver capture (NMEA, or SiRF binary with --sirf), printing one\n"
     "      JSON fix per parsed sentence or packet; \"#\" header lines are skipped"},
};

int Usage(FILE* out) {
  std::fprintf(out, "usage: kvgps COMMAND [ARGS]\n\ncommands:\n");
  for (const Command& c : kCommands) {
    std::fprintf(out, "  %s %s\n      %s\n", c.name, c.usage, c.summary);
  }
  return out == stdout ? 0 : 2;
}

}  // namespace
}  // namespace kvgps

int main(int argc, char** argv) {
  using kvgps::kCommands;
  if (argc < 2) return kvgps::Usage(stderr);
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "help")) {
    return kvgps::Usage(stdout);
  }
  for (const kvgps::Command& c : kCommands) {
    if (!std::strcmp(argv[1], c.name)) return c.run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "kvgps: unknown command '%s'\n", argv[1]);
  return kvgps::Usage(stderr);
}

// The subcommands of the kvgps tool. Each lives in its own cmd_<name>.cc and
// is listed once in the dispatch table of main.cc.
#ifndef KVGPS_TOOLS_KVGPS_COMMANDS_H_
#define KVGPS_TOOLS_KVGPS_COMMANDS_H_

namespace kvgps {

// A subcommand gets the arguments after its name and returns the process's
// exit status.
using CommandMain = int (*)(int argc, char** argv);

struct Command {
  const char* name;
  CommandMain run;
  const char* usage;    // arguments, shown after "kvgps <name> "
  const char* summary;  // one line
};

int DecodeMain(int argc, char** argv);

}  // namespace kvgps

#endif  // KVGPS_TOOLS_KVGPS_COMMANDS_H_

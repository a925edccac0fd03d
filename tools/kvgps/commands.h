// The subcommands of the kvgps tool. Each lives in a cmd_<name>.cc (small
// families share one: cmd_switches.cc, cmd_devices.cc, cmd_logs.cc) and is
// listed once in the dispatch table of main.cc, which also answers
// "kvgps COMMAND --help" for every one of them.
#ifndef KVGPS_TOOLS_KVGPS_COMMANDS_H_
#define KVGPS_TOOLS_KVGPS_COMMANDS_H_

#include <string>

namespace kvgps {

// A subcommand gets the arguments after its name and returns the process's
// exit status (see cli_support.h).
using CommandMain = int (*)(int argc, char** argv);

struct Command {
  const char* name;
  CommandMain run;
  const char* usage;    // arguments, shown after "kvgps <name> "
  const char* summary;  // one line
  const char* details;  // the rest of "kvgps <name> --help"
};

int StatusMain(int argc, char** argv);
int WatchMain(int argc, char** argv);
int OnMain(int argc, char** argv);
int OffMain(int argc, char** argv);
int ModelsMain(int argc, char** argv);
int PortsMain(int argc, char** argv);
int SelectMain(int argc, char** argv);
int SleepMain(int argc, char** argv);
int SoundMain(int argc, char** argv);
int PositionMain(int argc, char** argv);
int RecordMain(int argc, char** argv);
int PlayMain(int argc, char** argv);
int StopPlayMain(int argc, char** argv);
int FeedMain(int argc, char** argv);
int KillMain(int argc, char** argv);
int DecodeMain(int argc, char** argv);
int SettingsMain(int argc, char** argv);
int ShareMain(int argc, char** argv);
int MqttMain(int argc, char** argv);
// "kvgps ports --virtual".
int VirtualPortsMain();
// How the MQTT publisher stands: "name: value" lines, or one line for
// "kvgps status".
std::string MqttStatusText(bool one_line);
// Where the terminal behind virtual port `index` is now ("-> /dev/pts/5"),
// or why there is none.
std::string VirtualPortState(int index);

}  // namespace kvgps

#endif  // KVGPS_TOOLS_KVGPS_COMMANDS_H_

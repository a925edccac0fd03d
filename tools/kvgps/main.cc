// kvgps: the command-line client of the GPS engine.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "contract/engine_registry.h"
#include "platform/text.h"
#include "tools/kvgps/cli_support.h"
#include "tools/kvgps/commands.h"

namespace kvgps {
namespace {

// Each entry gives the command's name, the function that runs it, its argument synopsis, a
// one-line summary and the longer help. main looks names up here in order, Usage lists summaries
// in this order, and UnknownCommand builds its name list from it index for index, so an entry's
// position is also the index NearestName returns for it. A summary must not be empty and has no
// final period, because CommandHelp capitalises its first letter and adds one. An empty synopsis
// or details string leaves that part out of the help.
constexpr Command kCommands[] = {
    {"status", StatusMain, "", "show the engine, its receiver and the current fix",
     "Prints one \"name: value\" line each: engine, receiver, model, option, sleep mode,\n"
     "sound mode, capabilities, recording, playing, log folder and fix. Starts no\n"
     "engine: without one it prints the receiver the next engine will use and exits 3.\n"
     "(Like any client it attaches for a moment; an engine that was started without\n"
     "GPSPERSISTENT and has no other client ends when it detaches.)\n"},
    {"watch", WatchMain, "[--json] [--count N] [--interval MS]", "show live fixes",
     "On a terminal, a few lines redrawn in place: position in degrees with hemisphere,\n"
     "altitude, speed, course, satellites used / in view, fix mode and UTC time.\n"
     "With --json, or when the output is not a terminal, one JSON object per line for\n"
     "every fix that differs from the one before (the fields of the fix record, with\n"
     "\"changedFlags\" telling what changed).\n"
     "  --count N       stop after N changed fixes\n"
     "  --interval MS   ask the engine every MS milliseconds (default 1000)\n"
     "Ends on Ctrl-C, SIGTERM or SIGHUP, detaching from the engine first.\n"},
    {"on", OnMain, "", "start the selected receiver",
     "Starts the receiver chosen with 'kvgps select'. When no engine runs, starts one\n"
     "that keeps running after this command (until 'kvgps kill'), so the receiver\n"
     "stays on until 'kvgps off'. The engine remembers it: the next engine starts the\n"
     "receiver again. Exits 1 when no receiver is selected, or when the engine cannot\n"
     "open it (for a serial port, the device and the system's reason are named).\n"},
    {"off", OffMain, "", "stop the receiver", "Stops the receiver; the engine remembers it.\n"},
    {"models", ModelsMain, "", "list the receiver models",
     "Prints the index and name of every receiver model the engine offers. MODEL\n"
     "arguments of other commands take either.\n"},
    {"ports", PortsMain, "MODEL | --virtual", "list the options of a model, or the virtual ports",
     "Prints index and name of each option of MODEL (index or name): the serial\n"
     "ports found now, or the cities the simulator can start from.\n"
     "With --virtual, prints the path of each virtual serial port ('kvgps share ports')\n"
     "and the terminal the running engine serves behind it.\n"},
    {"select", SelectMain, "MODEL [PORT]", "choose the receiver",
     "Makes MODEL on PORT (each an index or a name, see 'kvgps models' and\n"
     "'kvgps ports MODEL'; letter case counts only where two names differ by it alone)\n"
     "the engine's receiver. PORT may be left out when MODEL has a single one. A\n"
     "running receiver keeps its old choice until it is turned off and on again.\n"},
    {"sleep", SleepMain, "on|off", "let the system suspend while data flow, or keep it awake",
     "Sleep mode on lets the system suspend as usual; off keeps it awake while the\n"
     "receiver delivers data.\n"},
    {"sound", SoundMain, "on|off", "turn the fix gained and lost cues on or off", ""},
    {"position", PositionMain, "LAT LON", "give the receiver a starting position",
     "LAT and LON in decimal degrees, negative for south and west (52.52 13.405).\n"
     "The engine keeps it as its last known position and hands it to receivers that\n"
     "take one.\n"},
    {"record", RecordMain, "start [FOLDER] | stop", "record the receiver's data to a log",
     "start: records into FOLDER, or into the log folder 'kvgps status' shows, and\n"
     "prints the log's name as the engine names it and its path on this machine.\n"
     "Exits 1 when the engine refuses (the receiver is off or cannot record).\n"
     "stop: ends the recording and prints the log's finished name and path.\n"
     "Folders and logs are named as the engine names them: '\\My Documents\\GPS Log'\n"
     "is the folder \"$KVGPS_HOME/fs/My Documents/GPS Log\".\n"},
    {"play", PlayMain, "FILE", "replay a GPS log in place of the receiver",
     "FILE is a log name in the log folder, a path as the engine names it\n"
     "('\\My Documents\\GPS Log\\track.pgl' is the file\n"
     "\"$KVGPS_HOME/fs/My Documents/GPS Log/track.pgl\"), or that file's path on this\n"
     "machine. The receiver must be on: the log replays in its place. Exits 1 when\n"
     "the engine refuses.\n"},
    {"stop-play", StopPlayMain, "", "end a replay and return to the receiver", ""},
    {"feed", FeedMain, "[--sirf] [--interval MS] [FILE|-]",
     "push a receiver capture into the engine, as a receiver driver does",
     "Sends the bytes of FILE (standard input when FILE is '-' or missing) through\n"
     "libkvgpscpl.so, in chunks of 1024 bytes, waiting MS milliseconds between chunks\n"
     "(default 0: each chunk as soon as the engine took the one before). \"#\" header\n"
     "lines are skipped. The capture is SiRF binary when one of its first 64 bytes is\n"
     "0xA0, as log playback decides, or when --sirf says so; else NMEA, whose lines get\n"
     "their CR back. The engine takes the data only while its running receiver is a\n"
     "\"... Driver\" model; otherwise this exits 1.\n"},
    {"settings", SettingsMain, "", "open the settings applet on its first page",
     "Does what the desktop's \"GPS\" settings item does: selects the item of\n"
     "libkvgpscpl.so, which starts the settings applet (kavrin-gps) on its first page.\n"
     "Starts no engine; the applet finds or starts one itself.\n"},
    {"share", ShareMain, "desktop [--port N | --socket PATH | --off] | ports N",
     "give the receiver to programs that are no clients",
     "desktop: the NMEA 0183 stream for the desktop's location service (GeoClue). By\n"
     "default on TCP 127.0.0.1:10110 (--port N for another), announced through Avahi;\n"
     "with --socket PATH on a Unix socket instead, and the lines GeoClue's configuration\n"
     "needs are printed. --off ends the stream.\n"
     "ports N: N virtual serial ports (0 to 8) carrying the same NMEA, at the paths\n"
     "printed (see 'kvgps ports --virtual'). What a program writes to a port is\n"
     "discarded; it never reaches the receiver.\n"
     "The engine reads these settings when it starts.\n"},
    {"mqtt", MqttMain,
     "set URL [--topic T] [--user U --password-file F] [--ca F] [--interval S] "
     "[--min-distance M] | off | status",
     "publish positions to an MQTT broker (OwnTracks' JSON)",
     "set: the broker, mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (TLS, checked against\n"
     "the authorities in --ca F, else the system's). The topic defaults to\n"
     "owntracks/<user>/<host>. --password-file names a file of mode 0600 whose first\n"
     "line is the password; only its path is stored. --interval S: seconds between\n"
     "positions (0: every fix); --min-distance M: a position also once the receiver\n"
     "moved M metres. set replaces the broker, topic, user, password file and CA;\n"
     "--interval and --min-distance change only when given.\n"
     "Positions wait in $KVGPS_HOME/mqtt-queue.sqlite3 while the broker cannot be\n"
     "reached, and are published in order when it can.\n"
     "off: publish no more. status: connected or why not, queued positions, the last\n"
     "published, how many the queue's limit dropped.\n"
     "The engine reads these settings when it starts.\n"},
    {"kill", KillMain, "", "make the running engine quit",
     "Tells the running engine to quit and waits until it has ended. Exits 3 when\n"
     "no engine runs.\n"},
    {"decode", DecodeMain, "[--sirf|--nmea] [--gps-only] FILE|-",
     "decode a receiver capture without the engine",
     "Runs the capture through the protocol layer and prints one JSON fix per parsed\n"
     "sentence or packet; \"#\" header lines are skipped. The capture is SiRF binary\n"
     "when one of its first 64 bytes is 0xA0, as log playback decides, else NMEA;\n"
     "--sirf or --nmea forces one. NMEA sentences come from every talker\n"
     "(\"$GNRMC\"...); --gps-only takes \"$GP\" alone, as the engine does with\n"
     "\"AcceptAnyTalker\" 0. Exits 1 when the capture gave nothing.\n"},
};

// A mistyped command this close to a real one is taken for a slip.
constexpr size_t kSlipLetters = 2;

// Ends both the general usage text and each command's help, so the codes read the same wherever
// help is printed.
constexpr const char* kExitCodes =
    "Exit codes: 0 done, 1 refused by the engine or failed, 2 usage error, 3 no engine.\n";

// Prints every command's summary, with names padded to ten columns; the longest, "stop-play", has
// nine. The same text serves an explicit request on stdout, which exits 0, and a missing or
// unknown command on stderr, which exits 2, the usage-error code that kExitCodes lists.
int Usage(FILE* out) {
  std::fprintf(out, "usage: kvgps COMMAND [ARGS]\n       kvgps --help | --version\n\ncommands:\n");
  for (const Command& c : kCommands) {
    std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
  }
  std::fprintf(out, "\n'kvgps COMMAND --help' explains one.\n%s", kExitCodes);
  return out == stdout ? 0 : 2;
}

// Builds the help from the table alone: for "off" it prints "usage: kvgps off", then "Stop the
// receiver.", then the details and the exit codes. The space after the name appears only when
// there is a synopsis, so commands without arguments get no trailing blank. The first letter goes
// through unsigned char because toupper is undefined for negative char values. Returns 0 because
// help was asked for.
int CommandHelp(const Command& c) {
  std::printf("usage: kvgps %s%s%s\n%c%s.\n", c.name, *c.usage ? " " : "", c.usage,
              std::toupper(static_cast<unsigned char>(c.summary[0])), c.summary + 1);
  if (*c.details) std::printf("\n%s", c.details);
  std::printf("\n%s", kExitCodes);
  return 0;
}

// Looks at every argument after the command name, not just the first, so "kvgps watch --count 5
// --help" shows help instead of starting the watch.
bool WantsHelp(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return true;
  }
  return false;
}

// "kvgps: unknown command 'X'", with the nearest command when it is only a
// slip away.
int UnknownCommand(const char* word) {
  // Names are compared as UTF-16 because NearestName and EditDistance take their candidates in
  // that form. A suggestion is printed only when the nearest name is at most kSlipLetters edits
  // away, so "model" brings "Did you mean 'kvgps models'?". An unrelated word gets the command
  // list alone, on stderr with exit code 2.
  std::fprintf(stderr, "kvgps: unknown command '%s'\n", word);
  std::vector<std::u16string> names;
  for (const Command& c : kCommands) names.push_back(ToUtf16(c.name));
  const int nearest = NearestName(word, names);
  if (nearest >= 0 && EditDistance(word, names[nearest]) <= kSlipLetters) {
    std::fprintf(stderr, "Did you mean 'kvgps %s'?\n", kCommands[nearest].name);
  }
  return Usage(stderr);
}

}  // namespace
}  // namespace kvgps

// Checks run in a fixed order: no command at all is a usage error, then the general help words,
// then --version, then the table. The word "help" counts only in first place; after a command
// name, only --help and -h are seen, through WantsHelp. Command names match exactly and
// case-sensitively, and the first match in table order wins.
int main(int argc, char** argv) {
  using kvgps::kCommands;
  if (argc < 2) return kvgps::Usage(stderr);
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
      !std::strcmp(argv[1], "help")) {
    return kvgps::Usage(stdout);
  }
  if (!std::strcmp(argv[1], "--version")) {
    // Answered from compiled-in values alone, so it needs no engine.
    std::printf("kvgps %s, GPS engine build %d\n", KVGPS_VERSION, kvgps::ENGINE_BUILD);
    return kvgps::kExitOk;
  }
  for (const kvgps::Command& c : kCommands) {
    if (std::strcmp(argv[1], c.name)) continue;
    // Help is checked before the command runs, so "kvgps kill --help" explains the command without
    // quitting the engine. The handler gets argv shifted past "kvgps" and the command name, so its
    // own arguments start at index 0. argc is at least 2 here, so the count is never negative.
    if (kvgps::WantsHelp(argc - 2, argv + 2)) return kvgps::CommandHelp(c);
    return c.run(argc - 2, argv + 2);
  }
  // Reached only when no name in the table matched exactly.
  return kvgps::UnknownCommand(argv[1]);
}

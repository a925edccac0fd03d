// kvgps record, play, stop-play: GPS log files of the receiver's data.
//
// Logs live in the engine's file system and are named by its paths
// ("\My Documents\GPS Log\track.pgl"); a bare name is taken from the log
// folder.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "contract/log_names.h"
#include "platform/files.h"
#include "platform/text.h"
#include "tools/kvgps/cli_support.h"
#include "tools/kvgps/commands.h"

namespace kvgps {

namespace {

// A path as the engine writes it, with backslashes. An absolute path of
// this machine that exists inside the engine's file system is taken as
// that file ("$KVGPS_HOME/fs/My Documents/x.pgl" is "\My Documents\x.pgl");
// any other slash is a backslash.
std::u16string EnginePath(const char* arg) {
  const std::string root = RealHostPath(HostPathOf(u"\\"));
  const std::string real = arg[0] == '/' ? RealHostPath(arg) : std::string();
  std::u16string path =
      !root.empty() && real.size() > root.size() && real.compare(0, root.size() + 1, root + "/") == 0
          ? ToUtf16(real.substr(root.size()))
          : ToUtf16(arg);
  for (char16_t& c : path) {
    if (c == u'/') c = u'\\';
  }
  return path;
}

// "\My Documents\GPS Log\x.pgl (/home/.../fs/My Documents/GPS Log/x.pgl)".
std::string BothPaths(const std::u16string& ce_path) {
  return ToUtf8(ce_path) + " (" + HostPathOf(ce_path) + ")";
}

// The names of the logs being written in `folder`, oldest first (their
// names carry their start).
std::vector<std::u16string> BusyLogs(const std::u16string& folder) {
  std::vector<std::u16string> names;
  for (const FindData& f : FindFiles(folder + u"GPS*-busy.pgl")) names.push_back(f.name);
  std::sort(names.begin(), names.end());
  return names;
}

int StartRecording(int argc, char** argv) {
  if (argc > 1) return UsageError("record", "expects start [FOLDER]");
  std::u16string folder = argc == 1 ? EnginePath(argv[0]) : LogFolder();
  std::unique_ptr<EngineLink> link = ConnectOrComplain("record");
  if (!link) return kExitNoEngine;
  // The folder is handed over as the stored setting; a refused start puts
  // the old one back, so that it changes nothing.
  const StoredLogPath before = SaveLogPath();
  const bool was_recording = link->IsRecording();
  if (!link->StartRecording(folder)) {
    RestoreLogPath(before);
    if (!link->IsRunning()) {
      return Fail(kExitFailed, "record",
                  "the engine refused to start recording: the receiver is off ('kvgps on')");
    }
    return Fail(kExitFailed, "record",
                "the engine refused to start recording (the receiver cannot record, a log is "
                "playing, or the folder cannot take a log)");
  }
  // The log the engine just began is the newest busy one in its folder.
  const std::u16string used = LogFolder();
  const std::vector<std::u16string> busy = BusyLogs(used);
  if (busy.empty()) {
    std::printf("recording into %s\n", ToUtf8(used).c_str());
  } else {
    std::printf("%s %s\n", was_recording ? "already recording into" : "recording into",
                BothPaths(used + busy.back()).c_str());
  }
  return kExitOk;
}

int StopRecording(int argc) {
  if (argc != 0) return UsageError("record", "expects stop without arguments");
  std::unique_ptr<EngineLink> link = ConnectOrComplain("record");
  if (!link) return kExitNoEngine;
  if (!link->IsRecording()) {
    std::printf("no recording was running\n");
    return kExitOk;
  }
  const std::u16string folder = LogFolder();
  const std::vector<std::u16string> busy = BusyLogs(folder);
  link->StopRecording();
  if (link->IsRecording()) return Fail(kExitFailed, "record", "the engine is still recording");
  // The finished log keeps the busy name's start ("GPS" and 14 digits).
  const std::vector<FindData> done =
      busy.empty() ? std::vector<FindData>()
                   : FindFiles(folder + busy.back().substr(0, kLogNameStemChars) + u"*.pgl");
  if (done.size() == 1) {
    std::printf("recording stopped: %s\n", BothPaths(folder + done[0].name).c_str());
  } else {
    std::printf("recording stopped\n");
  }
  return kExitOk;
}

}  // namespace

int RecordMain(int argc, char** argv) {
  if (argc >= 1 && !std::strcmp(argv[0], "start")) return StartRecording(argc - 1, argv + 1);
  if (argc >= 1 && !std::strcmp(argv[0], "stop")) return StopRecording(argc - 1);
  return UsageError("record", "expects start or stop");
}

int PlayMain(int argc, char** argv) {
  if (argc != 1) return UsageError("play", "expects one FILE");
  std::u16string path = EnginePath(argv[0]);
  size_t cut = path.find_last_of(u'\\');
  std::u16string folder, name;
  if (cut == std::u16string::npos) {
    folder = LogFolder();
    name = path;
  } else {
    folder = path.substr(0, cut + 1);
    name = path.substr(cut + 1);
    // A relative path starts from the log folder.
    if (folder[0] != u'\\') folder = LogFolder() + folder;
  }
  if (name.empty()) return UsageError("play", "FILE names a folder, not a log file");
  const std::string shown = ToUtf8(folder + name);
  const DWORD attributes = GetFileAttributesW(folder + name);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Fail(kExitFailed, "play", "no log file %s", shown.c_str());
  }
  std::unique_ptr<EngineLink> link = ConnectOrComplain("play");
  if (!link) return kExitNoEngine;
  // As for recording: a refused replay leaves the stored log folder as it was.
  const StoredLogPath before = SaveLogPath();
  if (!link->StartPlayback(folder, name)) {
    RestoreLogPath(before);
    // A replay takes the running receiver's place.
    if (!link->IsRunning()) {
      return Fail(kExitFailed, "play", "cannot replay %s: the receiver is off ('kvgps on')",
                  shown.c_str());
    }
    if (link->IsRecording()) {
      return Fail(kExitFailed, "play",
                  "cannot replay %s while recording ('kvgps record stop' first)", shown.c_str());
    }
    return Fail(kExitFailed, "play",
                "the engine refused to play %s (the file cannot be read, or its folder leads "
                "out of the log folders)",
                shown.c_str());
  }
  std::printf("playing %s\n", BothPaths(folder + name).c_str());
  return kExitOk;
}

int StopPlayMain(int argc, char**) {
  if (argc != 0) return UsageError("stop-play", "takes no arguments");
  std::unique_ptr<EngineLink> link = ConnectOrComplain("stop-play");
  if (!link) return kExitNoEngine;
  if (!link->IsPlaying()) {
    std::printf("no log was playing\n");
    return kExitOk;
  }
  if (!link->StopPlayback()) return Fail(kExitFailed, "stop-play", "the engine refused to stop");
  std::printf("playback stopped\n");
  return kExitOk;
}

}  // namespace kvgps

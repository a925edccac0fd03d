/*
 * Lists and changes log files through the platform's CE file calls. A folder and a bare file name
 * are joined by plain concatenation, which is why every folder ends in a backslash.
 */
#include "applet/log_files.h"

#include <sys/stat.h>

#include <algorithm>

#include "contract/engine_registry.h"
#include "contract/log_names.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kvgps {

namespace {

bool LessIgnoringCase(const std::u16string& a, const std::u16string& b) {
  return WideLower(a) < WideLower(b);
}

}  // namespace

std::vector<std::u16string> LogFolders() {
  std::vector<std::u16string> folders{kDefaultLogPath};
  for (const FindData& card : FindStorageCards()) {
    // A card named Storage Card gives \Storage Card\GPS Log\.
    folders.push_back(u"\\" + card.name + u"\\" + kLogFolderName + u"\\");
  }
  return folders;
}

std::vector<std::u16string> ListLogs(std::u16string_view folder) {
  std::vector<std::u16string> logs;
  for (FindData& found : FindFiles(std::u16string(folder) + u"*.pgl")) {
    // The *.pgl pattern alone is not enough: directories and names that IsLogFileName rejects are
    // dropped.
    if ((found.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && IsLogFileName(found.name)) {
      logs.push_back(std::move(found.name));
    }
  }
  // Each name goes before the first that is greater without regard to
  // case: a stable sort of the listing, which comes sorted exactly.
  std::stable_sort(logs.begin(), logs.end(), LessIgnoringCase);
  return logs;
}

uint64_t LogSize(std::u16string_view folder, std::u16string_view file) {
  FILE* f = OpenFileToRead(std::u16string(folder) + std::u16string(file));
  if (!f) return 0;
  struct stat st;
  // The size comes from fstat on the opened handle, so it describes the file actually opened. It
  // is 0 when the open or the fstat fails.
  const uint64_t size = fstat(fileno(f), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  fclose(f);
  return size;
}

Retitle RetitleLog(std::u16string_view folder, std::u16string_view file,
                   std::u16string_view new_title, std::u16string_view placeholder,
                   std::u16string* new_file) {
  LogName log = ParseLogName(file);
  // A log with no title whose field still shows the placeholder is left unchanged, as is a log
  // given its current title.
  if (log.title.empty() && new_title == placeholder) return Retitle::kUnchanged;
  if (new_title == log.title) return Retitle::kUnchanged;
  log.title = new_title.substr(0, kMaxTitleUnits);
  std::u16string name = BuildLogName(log);
  // An empty name from BuildLogName means the name cannot hold the title. *new_file is written
  // only after the rename succeeds.
  if (name.empty()) return Retitle::kTooLong;
  const std::u16string dir(folder);
  if (!MoveFileW(dir + std::u16string(file), dir + name)) return Retitle::kFailed;
  *new_file = std::move(name);
  return Retitle::kRenamed;
}

}  // namespace kvgps

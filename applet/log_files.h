// The Log page's view of the file system: the folders logs may go to, the
// logs in one of them, and the changes the page makes to a log (a new
// title, deletion). The engine makes and renames recordings; these only
// read, rename and delete, through CE paths (platform/files.h).
//
// A log folder is a CE path ending in a backslash; a log is a bare file
// name in it (contract/log_names.h says which names count).
#ifndef KVGPS_APPLET_LOG_FILES_H_
#define KVGPS_APPLET_LOG_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvgps {

// The folder every storage card and the documents folder keep logs in.
inline constexpr const char16_t* kLogFolderName = u"GPS Log";

// "\My Documents\GPS Log\" first, then "\<card>\GPS Log\" for every storage
// card the file system shows now, in its order.
std::vector<std::u16string> LogFolders();

// The logs in `folder`, in ascending order of their names compared without
// regard to case (so the oldest recording first). Folders and files whose
// names are no log names are left out; a folder that cannot be read has
// none.
std::vector<std::u16string> ListLogs(std::u16string_view folder);

// The size in bytes of a log, or 0 when it cannot be opened as a plain
// file: a name another program may have put there is opened without
// following a link and without waiting on a pipe, and checked on what was
// opened.
uint64_t LogSize(std::u16string_view folder, std::u16string_view file);

// What giving a log a new title came to.
enum class Retitle {
  kUnchanged,  // the title was the same, or the placeholder left as it was
  kRenamed,    // *new_file holds the log's new name
  kFailed,     // the file could not be renamed (gone, in use, name taken)
  kTooLong,    // the title does not fit in a file name; nothing was done
};

// Renames log `file` of `folder` to carry `new_title` (cut to the longest
// title a name carries), keeping its start and length. `placeholder` is
// what the title field showed for a log without a title: left as it was,
// it is no title.
Retitle RetitleLog(std::u16string_view folder, std::u16string_view file,
                   std::u16string_view new_title, std::u16string_view placeholder,
                   std::u16string* new_file);

}  // namespace kvgps

#endif  // KVGPS_APPLET_LOG_FILES_H_

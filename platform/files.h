// The handheld's file system, seen through CE paths.
//
// Every file the system names is a CE path: UTF-16, rooted at "\", with
// backslashes between the parts ("\My Documents\GPS Log\"). This module is
// the only place that turns them into host paths (UTF-8):
//
//   "\A\B"               $KVGPS_HOME/fs/A/B
//   "\Windows\X"         X in the folder that holds the system's own
//                        programs (see ProgramDir); "Windows" in any case
//   "\<volume>\X"        X on a mounted removable volume (below)
//
// "/" counts as a separator too, "." parts and empty parts are dropped, and
// ".." removes the part before it; a path whose ".." would climb above "\"
// (or that holds a NUL) is refused with ERROR_INVALID_NAME, so no CE path
// reaches outside the places above. A trailing separator is kept. Names are
// case-sensitive apart from "Windows". A fresh home has "\My Documents\".
//
// Storage cards are root folders with FILE_ATTRIBUTE_TEMPORARY:
//  - entries of fs/ that are mount points or symbolic links to a folder
//    outside fs/ ("fs/Storage Card" -> /mnt/sd); a link whose target is
//    missing (card removed) is not listed at all;
//  - mounted volumes of the user, /media/<user>/<name> and
//    /run/media/<user>/<name> (the desktop mounts them there, <name> is
//    usually the volume label). Each appears as "\<name>\", unless fs/ has
//    an entry of that name, which then hides it.
#ifndef KVGPS_PLATFORM_FILES_H_
#define KVGPS_PLATFORM_FILES_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/program_dir.h"
#include "platform/types.h"

namespace kvgps {

constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_INVALID_NAME = 123;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x001;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x010;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x080;     // a file with no other attribute
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;  // at the root: a storage card
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// The host path of a CE path, or an empty string (ERROR_INVALID_NAME) when
// the path is refused.
std::string HostPathOf(std::u16string_view ce_path);

// The absolute host path of `path` with every link resolved; empty when it
// does not exist.
std::string RealHostPath(const std::string& path);

// One entry of a folder listing.
struct FindData {
  std::u16string name;    // the entry's own name, no folder
  DWORD attributes;       // FILE_ATTRIBUTE_*
  uint64_t size;          // bytes; 0 for folders
  SYSTEMTIME last_write;  // UTC
};

// The entries of a folder that match the last part of `pattern`
// ("\My Documents\GPS Log\*.pgl", "\*"): '*' matches any run, '?' one
// character, letters without regard to case, and "*.*" everything. Only
// files and folders are listed, never "." or "..", sorted by name. Empty
// when nothing matches or the folder cannot be read.
std::vector<FindData> FindFiles(std::u16string_view pattern);

// The storage cards, in the order "\*" lists them.
std::vector<FindData> FindStorageCards();

// The attributes of a file or folder, or INVALID_FILE_ATTRIBUTES with the
// last error set (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ...).
DWORD GetFileAttributesW(std::u16string_view path);

// Makes one folder. False with ERROR_ALREADY_EXISTS when something of that
// name exists, ERROR_PATH_NOT_FOUND when its parent is missing.
bool CreateDirectoryW(std::u16string_view path);

// Renames a file or folder. Never replaces an existing entry: false with
// ERROR_ALREADY_EXISTS (a rename must not destroy another log). Both names
// must be on one volume (else ERROR_NOT_SAME_DEVICE).
bool MoveFileW(std::u16string_view from, std::u16string_view to);

// Removes a file. Folders, and storage cards in particular, are refused.
bool DeleteFileW(std::u16string_view path);

// Opens the file at a CE path for reading. Whatever is at the path may have
// been put there by another program, so a link is not followed, a FIFO or
// device is not waited on, and only a regular file is opened (else
// ERROR_ACCESS_DENIED). Null with the last error set on failure. The stream
// is not inherited by programs this process starts.
FILE* OpenFileToRead(std::u16string_view path);

// Creates a new file at a CE path and opens it for writing. What is at the
// name already (a file, a link) is never opened or changed:
// ERROR_ALREADY_EXISTS. A folder that really lies outside the place the
// path names (fs/, or the storage card or "\Windows\" it starts with),
// through a link on the way, is refused with ERROR_ACCESS_DENIED. Null with
// the last error set on failure; the stream is not inherited.
FILE* CreateNewFile(std::u16string_view path);

// The platform's error code for a host errno value.
DWORD ErrorFromErrno(int err);

// Test hook: where removable volumes are looked for (instead of
// /media/<user> and /run/media/<user>) and the mount table to read (instead
// of /proc/self/mountinfo, same format). Empty arguments restore both.
void SetRemovableMediaForTesting(std::vector<std::string> media_dirs, std::string mount_table);

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_FILES_H_

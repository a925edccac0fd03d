/*
 * Maps CE paths onto host paths and carries out the file operations declared in the header. Each
 * public call parses its path with ParseCePath and takes a fresh snapshot of the roots with
 * ReadRoots: the fs/ folder, the mount table and the removable volumes under the media folders. It
 * then joins the remaining parts onto the root folder that RootFolder picks. Failures set the last
 * error through Fail or ErrorFromErrno and answer false, empty or null. Listings match names
 * against the last pattern part with Matches and describe each hit through stat. The only shared
 * state is the media override, guarded by g_media_mu.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/home.h"
#include "platform/mutex.h"
#include "platform/program_dir.h"
#include "platform/text.h"

namespace kvgps {

namespace {

// Compared without regard to case, so "\WINDOWS\" and "\windows\" both lead to ProgramDir.
constexpr std::u16string_view kWindows = u"Windows";
// ErrorFromErrno maps both ENOSPC and EDQUOT to this code.
constexpr DWORD kErrorDiskFull = 112;  // ERROR_DISK_FULL

// A CE path taken apart: its parts with "." and ".." resolved.
struct CePath {
  // Never holds "", "." or ".."; the first part, if any, names a root entry.
  std::vector<std::u16string> parts;
  // HostPath uses it to append "/", and FindFiles refuses a pattern that has it set.
  bool trailing = false;  // ends with a separator
};

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Splits on either separator and resolves parts left to right, so "\A\.\B\..\C" gives {A, C}, and
// "A\B" parses like "\A\B". Answers false for an empty path, an embedded NUL, or a ".." with
// nothing left to remove; in the last case `out` is left partly filled.
bool ParseCePath(std::u16string_view path, CePath* out) {
  if (path.empty() || path.find(u'\0') != std::u16string_view::npos) return false;
  out->parts.clear();
  // Reading back() is safe here because the empty path was refused above.
  out->trailing = IsSeparator(path.back());
  size_t start = 0;
  while (start < path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::u16string_view part = path.substr(start, end - start);
    if (part == u"..") {
      if (out->parts.empty()) return false;  // would leave the file system
      out->parts.pop_back();
    } else if (!part.empty() && part != u".") {
      out->parts.emplace_back(part);
    }
    // Steps past the separator; for "\A\" the loop ends with start at 3, so the result is {A} with
    // trailing set.
    start = end + 1;
  }
  return true;
}

// Lets callers write `return Fail(code)` for false, or `Fail(code), value` for other return types.
bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// --- Removable volumes -----------------------------------------------------

struct MediaConfig {
  // Folders whose direct subfolders, when they are mount points, become volumes.
  std::vector<std::string> dirs;
  // A file in /proc/self/mountinfo format; in the override, a non-empty value marks the override
  // as active.
  std::string mount_table;
};

Mutex g_media_mu;
MediaConfig g_media_override GUARDED_BY(g_media_mu);  // empty: the real ones

// Copies the override under the lock when one is set. Otherwise it uses the real mountinfo and the
// user's /media and /run/media folders; dirs stays empty when the user cannot be looked up, so no
// volumes are found.
MediaConfig Media() {
  {
    MutexLock lock(&g_media_mu);
    if (!g_media_override.mount_table.empty()) return g_media_override;
  }
  MediaConfig config{{}, "/proc/self/mountinfo"};
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found) {
    config.dirs = {std::string("/media/") + pw.pw_name, std::string("/run/media/") + pw.pw_name};
  }
  return config;
}

// The mount table writes blanks, tabs, newlines and backslashes in paths as
// three octal digits after a backslash.
std::string UnescapeMountPath(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Decodes only an escape whose first digit is 0-3, so the value stays below 256; "\040" gives
    // 0*64 + 4*8 + 0 = 32, a blank.
    if (s[i] == '\\' && i + 3 < s.size()) {
      const char* d = s.c_str() + i + 1;
      if (d[0] >= '0' && d[0] <= '3' && d[1] >= '0' && d[1] <= '7' && d[2] >= '0' && d[2] <= '7') {
        out += static_cast<char>((d[0] - '0') * 64 + (d[1] - '0') * 8 + (d[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Every mount point in the mount table (field 5 of each line).
std::vector<std::string> MountPoints(const std::string& table) {
  std::vector<std::string> points;
  FILE* f = fopen(table.c_str(), "re");
  // An unreadable table yields no mount points, so there are no volumes and no mounted cards.
  if (!f) return points;
  char* line = nullptr;
  size_t cap = 0;
  while (getline(&line, &cap, f) > 0) {
    std::string_view rest(line);
    // Skips four blank-separated fields, so what remains starts at the mount point; a line with
    // fewer fields leaves nothing and adds no point.
    for (int field = 0; field < 4 && !rest.empty(); ++field) {
      size_t blank = rest.find(' ');
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    // The point ends at the next blank or the newline; escapes are decoded only after it is cut
    // out, since an escaped blank is still \040 at this stage.
    std::string_view point = rest.substr(0, rest.find_first_of(" \n"));
    if (!point.empty()) points.push_back(UnescapeMountPath(std::string(point)));
  }
  free(line);
  fclose(f);
  return points;
}

// A removable volume: its CE root name (the folder name below a media folder) and its host mount
// point.
struct Volume {
  std::u16string name;
  std::string path;
};

// What the root of the file system is made of, read once per operation.
struct Roots {
  std::string fs;       // $KVGPS_HOME/fs
  std::string fs_real;  // the same, with links resolved
  std::vector<std::string> mounts;
  std::vector<Volume> volumes;  // sorted by name, one per name
};

// Empty when the home's fs/ is another user's: then no CE path of the file
// system leads anywhere.
std::string FsDir() {
  std::string fs = HomeDir() + "/fs";
  if (!OwnFolder(fs)) return {};
  // Recreates "My Documents" on every call, so a fresh home always has it; a failure such as
  // EEXIST is ignored.
  mkdir((fs + "/My Documents").c_str(), 0777);
  return fs;
}

// Built anew for each public call, so cards inserted or removed between calls are seen. When fs is
// empty, realpath fails and fs_real is empty too.
Roots ReadRoots() {
  Roots roots;
  roots.fs = FsDir();
  roots.fs_real = RealHostPath(roots.fs);
  MediaConfig media = Media();
  roots.mounts = MountPoints(media.mount_table);
  for (const std::string& point : roots.mounts) {
    for (const std::string& dir : media.dirs) {
      // Keeps only points exactly one level below a media folder: with dir /media/u, /media/u/SD
      // qualifies, while /media/uX/SD fails this test and /media/u/SD/sub fails the '/' check
      // below.
      if (point.size() <= dir.size() + 1 || point.compare(0, dir.size(), dir) != 0 ||
          point[dir.size()] != '/') {
        continue;
      }
      std::string name = point.substr(dir.size() + 1);
      if (name.find('/') == std::string::npos) roots.volumes.push_back({ToUtf16(name), point});
    }
  }
  // Sorting and then std::unique keeps one volume per name; std::sort is not stable, so which of
  // two mounts with the same name survives is unspecified.
  std::sort(roots.volumes.begin(), roots.volumes.end(),
            [](const Volume& a, const Volume& b) { return a.name < b.name; });
  roots.volumes.erase(
      std::unique(roots.volumes.begin(), roots.volumes.end(),
                  [](const Volume& a, const Volume& b) { return a.name == b.name; }),
      roots.volumes.end());
  return roots;
}

const Volume* FindVolume(const Roots& roots, std::u16string_view name) {
  for (const Volume& v : roots.volumes) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

// A root entry of fs/ is a card when it leads out of fs/ or is mounted.
bool IsCardEntry(const Roots& roots, const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  std::string real = RealHostPath(path);
  // A dangling link resolves to nothing and is not a card.
  if (real.empty()) return false;
  // A link is a card only when its target is neither fs/ itself nor inside it: "fs/Maps" ->
  // "fs/Data" is an ordinary folder, while "fs/SD" -> "/mnt/sd" is a card.
  if (S_ISLNK(st.st_mode)) {
    return real != roots.fs_real &&
           real.compare(0, roots.fs_real.size() + 1, roots.fs_real + "/") != 0;
  }
  // A real folder counts as a card only when it is itself listed as a mount point.
  return std::find(roots.mounts.begin(), roots.mounts.end(), real) != roots.mounts.end();
}

// Where the root entry `name` lives on the host, and whether it is a card.
// Empty when "\Windows\" cannot be located.
std::string RootFolder(const Roots& roots, std::u16string_view name, bool* card) {
  *card = false;
  // Checked before fs/, so an fs/ entry named Windows in any case never hides the program folder,
  // and this works even without a usable fs/.
  if (WideEqualsNoCase(name, kWindows)) return ProgramDir();
  if (roots.fs.empty()) return {};
  std::string in_fs = roots.fs + "/" + ToUtf8(name);
  struct stat st;
  // An fs/ entry wins over a volume of the same name; lstat also sees a dangling link, which is
  // returned as a non-card path.
  if (lstat(in_fs.c_str(), &st) == 0) {
    *card = IsCardEntry(roots, in_fs);
    return in_fs;
  }
  if (const Volume* v = FindVolume(roots, name)) {
    *card = true;
    return v->path;
  }
  // When nothing exists under the name, the fs/ path is still returned, so a later operation
  // either fails with the host's error or creates the entry there.
  return in_fs;
}

// The host path of a parsed CE path; empty when "\Windows\" is unknown.
std::string HostPath(const Roots& roots, const CePath& ce) {
  // Without a usable fs/, only paths under "\Windows\" resolve; the bare root "\" gives an empty
  // string.
  if (roots.fs.empty() && (ce.parts.empty() || !WideEqualsNoCase(ce.parts[0], kWindows))) {
    return {};
  }
  // The bare root maps to fs/ itself.
  std::string host = roots.fs;
  size_t first = 0;
  if (!ce.parts.empty()) {
    bool card;
    host = RootFolder(roots, ce.parts[0], &card);
    if (host.empty()) return host;
    first = 1;
  }
  for (size_t i = first; i < ce.parts.size(); ++i) {
    // Appended in two steps: GCC's -Wrestrict misreads `"/" + temporary`.
    host += '/';
    host += ToUtf8(ce.parts[i]);
  }
  if (ce.trailing) host += "/";
  return host;
}

// --- Listings --------------------------------------------------------------

char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// A greedy wildcard match with one backtrack point: on a mismatch after a '*', the star is retried
// so that it absorbs one more name character. For "*.pgl" against "a.pgl", the star first absorbs
// nothing and fails at 'a', then resumes at n=1 and matches ".pgl". Only ASCII letters are
// case-folded.
bool Matches(std::u16string_view pattern, std::u16string_view name) {
  // "*.*" must also match names without a dot, which a literal match on the '.' would refuse.
  if (pattern == u"*.*") pattern = u"*";
  size_t p = 0, n = 0;
  size_t star = std::u16string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || Fold(pattern[p]) == Fold(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      resume = n;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

// Describes the host entry `path` (links followed) under `name`. False for
// anything that is neither a file nor a folder, or that cannot be reached.
bool Describe(const std::string& path, std::u16string name, DWORD extra, FindData* out) {
  struct stat st;
  // stat follows links, so a dangling link fails here with ERROR_FILE_NOT_FOUND and drops out of
  // listings.
  if (stat(path.c_str(), &st) != 0) return Fail(ErrorFromErrno(errno));
  DWORD attributes = extra;
  uint64_t size = 0;
  if (S_ISDIR(st.st_mode)) {
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (S_ISREG(st.st_mode)) {
    size = static_cast<uint64_t>(st.st_size);
  } else {
    return Fail(ERROR_ACCESS_DENIED);
  }
  // Only the owner's write bit is checked, whichever user runs the process.
  if ((st.st_mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  // NORMAL is set only for a writable file that is not a card; folders always carry DIRECTORY.
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  out->name = std::move(name);
  out->attributes = attributes;
  out->size = size;
  // Nanoseconds are truncated to whole milliseconds.
  out->last_write =
      UnixMsToSystemTime(int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1000000);
  return true;
}

// Describes the host path RootFolder picks and adds TEMPORARY for cards; an unknown "\Windows\" or
// a missing fs/ gives ERROR_PATH_NOT_FOUND.
bool DescribeRoot(const Roots& roots, std::u16string_view name, FindData* out) {
  bool card;
  std::string host = RootFolder(roots, name, &card);
  if (host.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  return Describe(host, std::u16string(name), card ? FILE_ATTRIBUTE_TEMPORARY : 0, out);
}

// An unreadable folder gives an empty list, which callers cannot tell apart from an empty folder.
std::vector<std::string> EntryNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  return names;
}

// The root holds fs/'s entries, "Windows" in place of any entry so named,
// and the volumes that no entry hides.
std::vector<FindData> ListRoot(const Roots& roots, std::u16string_view pattern) {
  // Seeded with "Windows" so the program folder is always offered; the set also orders the names
  // and merges an fs/ entry with a volume of the same name.
  std::set<std::u16string> names{std::u16string(kWindows)};
  for (const std::string& entry : EntryNames(roots.fs)) {
    std::u16string name = ToUtf16(entry);
    // fs/ entries spelled Windows in any case are dropped, because RootFolder would send them to
    // ProgramDir anyway.
    if (!WideEqualsNoCase(name, kWindows)) names.insert(name);
  }
  for (const Volume& v : roots.volumes) names.insert(v.name);
  std::vector<FindData> found;
  for (const std::u16string& name : names) {
    FindData data;
    // Entries that cannot be described, such as dangling links, are left out; the set has already
    // put the rest in name order.
    if (Matches(pattern, name) && DescribeRoot(roots, name, &data))
      found.push_back(std::move(data));
  }
  return found;
}

std::vector<FindData> ListFolder(const std::string& dir, std::u16string_view pattern) {
  std::vector<FindData> found;
  for (const std::string& entry : EntryNames(dir)) {
    std::u16string name = ToUtf16(entry);
    FindData data;
    if (Matches(pattern, name) && Describe(dir + "/" + entry, name, 0, &data)) {
      found.push_back(std::move(data));
    }
  }
  // readdir returns names in no particular order, so they are sorted by code unit here, matching
  // the root's set order.
  std::sort(found.begin(), found.end(),
            [](const FindData& a, const FindData& b) { return a.name < b.name; });
  return found;
}

// Parses `path` and finds its host path; false with the last error set.
bool Resolve(std::u16string_view path, std::string* host) {
  // Each call rereads the roots, so MoveFileW resolves its two names against two separate
  // snapshots.
  CePath ce;
  if (!ParseCePath(path, &ce)) return Fail(ERROR_INVALID_NAME);
  *host = HostPath(ReadRoots(), ce);
  // An empty host path arises only when fs/ is unusable or "\Windows\" cannot be located; both are
  // reported as ERROR_PATH_NOT_FOUND.
  return !host->empty() || Fail(ERROR_PATH_NOT_FOUND);
}

}  // namespace

// A linear lookup in a small table; ENOTEMPTY maps to ERROR_ALREADY_EXISTS, and every errno not
// listed falls back to ERROR_ACCESS_DENIED.
DWORD ErrorFromErrno(int err) {
  static constexpr struct {
    int err;
    DWORD error;
  } kTable[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND},     {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EEXIST, ERROR_ALREADY_EXISTS},     {ENOTEMPTY, ERROR_ALREADY_EXISTS},
      {ENOSPC, kErrorDiskFull},           {EDQUOT, kErrorDiskFull},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},  {EXDEV, ERROR_NOT_SAME_DEVICE},
      {ENAMETOOLONG, ERROR_INVALID_NAME}, {ELOOP, ERROR_INVALID_NAME},
      {EINVAL, ERROR_INVALID_PARAMETER},  {EBADF, ERROR_INVALID_HANDLE},
  };
  for (const auto& row : kTable) {
    if (row.err == err) return row.error;
  }
  return ERROR_ACCESS_DENIED;  // EACCES, EPERM, EROFS, EISDIR, EBUSY and the rest
}

std::string RealHostPath(const std::string& path) {
  // realpath with a null buffer allocates its result, which is copied and then freed.
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string out = real;
  free(real);
  return out;
}

std::string HostPathOf(std::u16string_view ce_path) {
  std::string host;
  return Resolve(ce_path, &host) ? host : std::string();
}

std::vector<FindData> FindFiles(std::u16string_view pattern) {
  CePath ce;
  // A pattern must have a last part to match, so "\" and "\Folder\" give nothing. For "\My
  // Documents\*.pgl", "*.pgl" is split off and "\My Documents" is resolved as the folder.
  if (!ParseCePath(pattern, &ce) || ce.trailing || ce.parts.empty()) return {};
  std::u16string last = std::move(ce.parts.back());
  ce.parts.pop_back();
  Roots roots = ReadRoots();
  // A pattern directly below the root lists the merged root view of fs/, Windows and volumes.
  if (ce.parts.empty()) return ListRoot(roots, last);
  std::string dir = HostPath(roots, ce);
  return dir.empty() ? std::vector<FindData>() : ListFolder(dir, last);
}

std::vector<FindData> FindStorageCards() {
  // Lists every root entry and keeps those DescribeRoot marked as cards, so they come in the
  // root's name order.
  std::vector<FindData> cards = ListRoot(ReadRoots(), u"*");
  std::erase_if(cards,
                [](const FindData& d) { return (d.attributes & FILE_ATTRIBUTE_TEMPORARY) == 0; });
  return cards;
}

DWORD GetFileAttributesW(std::u16string_view path) {
  CePath ce;
  if (!ParseCePath(path, &ce)) return Fail(ERROR_INVALID_NAME), INVALID_FILE_ATTRIBUTES;
  Roots roots = ReadRoots();
  FindData data;
  // A single part is a root entry and goes through DescribeRoot to get the card flag. The root
  // itself and deeper paths are stat'ed directly; an empty host path fails stat with
  // ERROR_FILE_NOT_FOUND.
  bool ok = ce.parts.size() == 1 ? DescribeRoot(roots, ce.parts[0], &data)
                                 : Describe(HostPath(roots, ce), {}, 0, &data);
  return ok ? data.attributes : INVALID_FILE_ATTRIBUTES;
}

bool CreateDirectoryW(std::u16string_view path) {
  std::string host;
  if (!Resolve(path, &host)) return false;
  if (mkdir(host.c_str(), 0777) == 0) return true;
  // A missing parent gives ENOENT, reported as ERROR_PATH_NOT_FOUND rather than the table's
  // ERROR_FILE_NOT_FOUND; an existing name gives EEXIST, reported as ERROR_ALREADY_EXISTS.
  return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
}

bool MoveFileW(std::u16string_view from, std::u16string_view to) {
  std::string a, b;
  if (!Resolve(from, &a) || !Resolve(to, &b)) return false;
  // RENAME_NOREPLACE makes the existence check and the rename a single step; EXDEV maps to
  // ERROR_NOT_SAME_DEVICE.
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return true;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system that cannot refuse to replace: check first instead.
    struct stat st;
    if (lstat(b.c_str(), &st) == 0) return Fail(ERROR_ALREADY_EXISTS);
    if (rename(a.c_str(), b.c_str()) == 0) return true;
    err = errno;
  }
  return Fail(ErrorFromErrno(err));
}

bool DeleteFileW(std::u16string_view path) {
  std::string host;
  if (!Resolve(path, &host)) return false;
  struct stat st;
  // stat follows a link, so a link to a regular file passes this check, and unlink then removes
  // the link, not its target; folders get ERROR_ACCESS_DENIED.
  if (stat(host.c_str(), &st) != 0) return Fail(ErrorFromErrno(errno));
  if (!S_ISREG(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  return unlink(host.c_str()) == 0 || Fail(ErrorFromErrno(errno));
}

FILE* OpenStream(std::u16string_view path, const char* mode) {
  std::string host;
  // The mode is checked before the path is resolved, so a null mode is reported even when the path
  // is also bad.
  if (!mode) return Fail(ERROR_INVALID_PARAMETER), nullptr;
  if (!Resolve(path, &host)) return nullptr;
  // The appended "e" is the glibc fopen flag for close-on-exec, so the stream is not inherited by
  // programs this process starts.
  FILE* f = fopen(host.c_str(), (std::string(mode) + "e").c_str());
  if (!f) SetLastError(ErrorFromErrno(errno));
  return f;
}

// Both values are replaced together, and only an empty mount table makes Media return to the real
// sources.
void SetRemovableMediaForTesting(std::vector<std::string> media_dirs, std::string mount_table) {
  MutexLock lock(&g_media_mu);
  g_media_override = {std::move(media_dirs), std::move(mount_table)};
}

}  // namespace kvgps

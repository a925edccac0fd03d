// Reading the kernel's device tree (sysfs).
//
// Serial ports and power supplies are discovered under /sys. Tests build a
// small tree of their own and point the readers at it, so the rules can be
// checked on any machine, with or without receivers or batteries.
#ifndef KVGPS_PLATFORM_SYSFS_H_
#define KVGPS_PLATFORM_SYSFS_H_

#include <string>
#include <vector>

namespace kvgps {

// The root that stands for /sys: the test hook's, else $KVGPS_SYSFS_ROOT,
// else "/sys".
std::string SysfsRoot();

// Test hook: every sysfs reader of the process uses `root` instead of /sys;
// an empty string restores /sys. Set it before the readers run.
void SetSysfsRootForTesting(std::string root);

// The first line of an attribute file, without its line end and trailing
// blanks; empty when the file cannot be read. Attributes are short: at most
// 255 bytes are read.
std::string ReadSysfsAttribute(const std::string& path);

// The entries of a folder (no "." and ".."), sorted by name; empty when the
// folder cannot be read.
std::vector<std::string> ListSysfsFolder(const std::string& path);

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_SYSFS_H_

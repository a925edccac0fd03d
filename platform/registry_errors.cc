/*
 * Turns a registry error code into one sentence for the user, naming the registry file or the home
 * folder when the error concerns them. Codes without a sentence of their own fall back to a
 * generic text that carries the number.
 */
#include "platform/registry_errors.h"

#include "platform/home.h"
#include "platform/registry.h"

namespace kvgps {

std::string RegistryErrorText(LONG err) {
  // The home path is looked up on every call, even for codes that do not use it, and the file path
  // is always built as <home>/registry.sqlite3.
  const std::string home = HomeDir();
  const std::string file = home + "/registry.sqlite3";
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
      return "The system was unable to find the specified registry key or value.";
    case ERROR_INVALID_PARAMETER:
      // The limit in the sentence comes from kRegMaxNameChars, so the text follows that constant.
      return "The key or value name is not valid (no empty parts, at most " +
             std::to_string(kRegMaxNameChars) + " characters each).";
    case ERROR_INVALID_DATA:
      return "The stored value is damaged.";
    case ERROR_BADDB:
      return "The registry file " + file + " is damaged or is not a registry.";
    case ERROR_ACCESS_DENIED:
      return "Access to the registry file " + file + " is denied.";
    case ERROR_TIMEOUT:
      return "Another program kept the registry locked; try again.";
    case ERROR_DISK_FULL:
      return "The disk holding " + home + " is full; nothing was changed.";
    case ERROR_WRITE_PROTECT:
      return "The file system holding " + home + " is read-only; nothing was changed.";
    default:
      // An unlisted code such as 1234 gives "The operation failed (error 1234)."
      return "The operation failed (error " + std::to_string(err) + ").";
  }
}

}  // namespace kvgps

/*
 * Appends one line to the file named by KVGPS_EVENT_LOG, opening it afresh on each call so no
 * descriptor is kept between events.
 */
#include "platform/event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/unique_fd.h"

namespace kvgps {

void LogEvent(std::string_view line) {
  const char* path = getenv("KVGPS_EVENT_LOG");
  if (!path || !*path) return;
  UniqueFd fd(open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return;
  std::string text(line);
  text += '\n';
  (void)!write(fd.get(), text.data(), text.size());  // O_APPEND: one line stays whole
}

}  // namespace kvgps

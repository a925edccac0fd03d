// The publisher's durable queue: every position due to be published waits
// here, in a SQLite file in the home, until the broker acknowledged it.
// Beside the positions the file keeps what `kvgps mqtt status` shows: how
// the link to the broker stands, the last position acknowledged, and how
// many positions the queue's limit dropped.
//
// A position is removed only once the broker acknowledged it, so an engine
// killed at any moment, or a link lost mid-publish, loses none: the next
// run publishes the queue again from its oldest row (which can deliver a
// position twice: once before the lost acknowledgement, once after).
// Commits survive the end of the process at any point (SQLite's WAL with
// synchronous=NORMAL); a power cut may take the last ones back.
//
// One writer (the publisher's thread); readers (kvgps) open it read-only.
#ifndef KVGPS_ENGINE_MQTT_POSITION_QUEUE_H_
#define KVGPS_ENGINE_MQTT_POSITION_QUEUE_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace kvgps {

struct QueuedPosition {
  int64_t id;  // rises with every position queued
  int64_t tst;
  std::string payload;
};

// What the publisher last said of itself.
struct PublisherStatus {
  std::string link;             // "connected", or why not
  pid_t pid = 0;                // the engine that runs the publisher
  std::string broker;           // its URL
  std::string topic;
  int64_t last_published = 0;   // tst of the last position acknowledged; 0: none yet
  uint64_t dropped = 0;         // positions the limit dropped, ever
  uint64_t queued = 0;          // positions waiting now
};

class PositionQueue {
 public:
  // $KVGPS_HOME/mqtt-queue.sqlite3.
  static std::string DefaultPath();

  // Opens the queue at `path`, made (mode 0600) when `writable` and missing.
  // Null, with the reason in `why_not`, when it cannot be had or is not the
  // user's own.
  static std::unique_ptr<PositionQueue> Open(const std::string& path, bool writable,
                                             std::string* why_not);
  ~PositionQueue();
  PositionQueue(const PositionQueue&) = delete;
  PositionQueue& operator=(const PositionQueue&) = delete;

  // Queues the positions in order; while more than `limit` wait, the oldest
  // are removed and counted as dropped. One transaction for all. False when
  // the file cannot be written (a full disk).
  bool Push(const std::vector<QueuedPosition>& positions, uint64_t limit);

  // Up to `count` positions after the one with id `after`, oldest first.
  std::vector<QueuedPosition> After(int64_t after, size_t count);

  // The broker acknowledged position `id`: it goes, and its `tst` (unless
  // 0) becomes the last published.
  bool Acknowledge(int64_t id, int64_t tst);

  // Positions dropped elsewhere (before they reached the queue).
  void AddDropped(uint64_t count);

  void SetLink(const std::string& link);
  void SetIdentity(pid_t pid, const std::string& broker, const std::string& topic);

  PublisherStatus Status();

 private:
  explicit PositionQueue(sqlite3* db) : db_(db) {}
  bool Exec(const char* sql);
  void SetState(const char* key, const std::string& value);
  std::string State(const char* key);

  sqlite3* db_;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_MQTT_POSITION_QUEUE_H_

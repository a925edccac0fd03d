#include "platform/zeroconf/service_announcer.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <net/if.h>

#include <utility>

namespace kvgps {
namespace {

constexpr const char* kServiceType = "_nmea-0183._tcp";
constexpr const char* kLoopbackInterface = "lo";
constexpr const char* kLoopbackAddress = "127.0.0.1";
// How GeoClue ranks NMEA sources; without it, it warns and assumes exact.
constexpr const char* kAccuracyTxt = "accuracy=exact";
// A DNS label's bytes, without the terminating NUL Avahi's constant counts.
constexpr size_t kLabelMax = 63;

// `text` cut to `limit` bytes, never inside a UTF-8 sequence: the daemon
// refuses a label that is too long or not valid UTF-8.
std::string CutAtCharacter(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Takes ownership of a string Avahi allocated.
std::string Adopt(char* avahi_string) {
  std::string copy = avahi_string ? avahi_string : "";
  avahi_free(avahi_string);
  return copy;
}

}  // namespace

std::unique_ptr<ServiceAnnouncer> ServiceAnnouncer::Start(const std::string& name, uint16_t port,
                                                          std::string* why_not) {
  const int loopback = static_cast<int>(if_nametoindex(kLoopbackInterface));
  if (loopback == 0) {
    *why_not = "this machine has no loopback interface to announce on";
    return nullptr;
  }
  std::unique_ptr<ServiceAnnouncer> announcer(new ServiceAnnouncer(name, port, loopback));
  announcer->poll_ = avahi_threaded_poll_new();
  if (!announcer->poll_) {
    *why_not = "Avahi's event loop could not be made";
    return nullptr;
  }
  // The poll's thread does not run yet, so the client's first reports (and
  // the publication they start) come on this thread, before Start returns.
  int error = AVAHI_OK;
  announcer->client_ = announcer->NewClient(&error);
  if (!announcer->client_) {
    *why_not = std::string("the system bus cannot be reached (") + avahi_strerror(error) + ")";
    return nullptr;
  }
  if (avahi_client_get_state(announcer->client_) == AVAHI_CLIENT_CONNECTING) {
    *why_not = "avahi-daemon does not run";
    return nullptr;
  }
  if (!announcer->refusal_.empty()) {
    *why_not = std::move(announcer->refusal_);
    return nullptr;
  }
  if (avahi_threaded_poll_start(announcer->poll_) < 0) {
    *why_not = "Avahi's event loop could not start its thread";
    return nullptr;
  }
  return announcer;
}

ServiceAnnouncer::ServiceAnnouncer(std::string name, uint16_t port, int loopback)
    : port_(port),
      loopback_(loopback),
      service_name_(CutAtCharacter(std::move(name), kLabelMax)),
      host_label_("loopback-nmea-" + std::to_string(port)) {}

ServiceAnnouncer::~ServiceAnnouncer() {
  if (poll_) avahi_threaded_poll_stop(poll_);  // a no-op when it never started
  if (client_) avahi_client_free(client_);
  if (poll_) avahi_threaded_poll_free(poll_);
}

AvahiClient* ServiceAnnouncer::NewClient(int* error) {
  return avahi_client_new(
      avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
      [](AvahiClient* client, AvahiClientState state, void* self) {
        static_cast<ServiceAnnouncer*>(self)->OnClientState(client, state);
      },
      this, error);
}

void ServiceAnnouncer::OnClientState(AvahiClient* client, int state) {
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      Publish(client);
      break;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
      // The daemon is (re)naming its host and drops what was published;
      // the records go up again once it runs.
      if (group_) avahi_entry_group_reset(group_);
      break;
    case AVAHI_CLIENT_FAILURE:
      if (avahi_client_errno(client) != AVAHI_ERR_DISCONNECTED) {
        refusal_ = std::string("avahi-daemon failed: ") +
                   avahi_strerror(avahi_client_errno(client));
        break;
      }
      // The daemon (or the bus) went away, and took the group with it. A
      // client made with NO_FAIL waits for a daemon to appear; freeing the
      // old one inside its own report is what Avahi allows for this.
      // Null when the bus itself went away: the announcement ends there.
      group_ = nullptr;
      avahi_client_free(client);
      client_ = NewClient(nullptr);
      break;
    case AVAHI_CLIENT_CONNECTING:
      break;
  }
}

void ServiceAnnouncer::Publish(AvahiClient* client) {
  if (!group_) {
    group_ = avahi_entry_group_new(
        client,
        [](AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
          static_cast<ServiceAnnouncer*>(self)->OnGroupState(group, state);
        },
        this);
    if (!group_) {
      refusal_ = std::string("avahi-daemon refused an entry group: ") +
                 avahi_strerror(avahi_client_errno(client));
      return;
    }
  }
  if (!avahi_entry_group_is_empty(group_)) return;
  for (;;) {
    int error = AddRecords(client);
    if (error == AVAHI_OK) error = avahi_entry_group_commit(group_);
    if (error == AVAHI_OK) return;
    // A refusal leaves the group as it is: were the daemon to have stopped
    // answering, a reset would only wait out another reply timeout.
    if (error != AVAHI_ERR_COLLISION) {
      refusal_ = std::string("avahi-daemon refused the service: ") + avahi_strerror(error);
      return;
    }
    avahi_entry_group_reset(group_);
    TakeAlternativeNames();
  }
}

int ServiceAnnouncer::AddRecords(AvahiClient* client) {
  const char* domain = avahi_client_get_domain_name(client);
  const std::string host = host_label_ + "." + (domain ? domain : "local");
  AvahiAddress address;
  avahi_address_parse(kLoopbackAddress, AVAHI_PROTO_INET, &address);
  // The daemon publishes 127.0.0.1's reverse record for its own host name
  // already; a second one would collide.
  int error = avahi_entry_group_add_address(group_, loopback_, AVAHI_PROTO_INET,
                                            AVAHI_PUBLISH_NO_REVERSE, host.c_str(), &address);
  if (error != AVAHI_OK) return error;
  return avahi_entry_group_add_service(group_, loopback_, AVAHI_PROTO_INET,
                                       static_cast<AvahiPublishFlags>(0), service_name_.c_str(),
                                       kServiceType, nullptr, host.c_str(), port_, kAccuracyTxt,
                                       nullptr);
}

void ServiceAnnouncer::TakeAlternativeNames() {
  service_name_ = Adopt(avahi_alternative_service_name(service_name_.c_str()));
  host_label_ = Adopt(avahi_alternative_host_name(host_label_.c_str()));
}

void ServiceAnnouncer::OnGroupState(AvahiEntryGroup* group, int state) {
  if (state == AVAHI_ENTRY_GROUP_COLLISION) {
    // Someone on the loopback interface probed for the name first.
    TakeAlternativeNames();
    avahi_entry_group_reset(group);
    Publish(avahi_entry_group_get_client(group));
  } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
    refusal_ = std::string("avahi-daemon dropped the service: ") +
               avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group)));
  }
}

}  // namespace kvgps

// Telling the desktop's location service, through Avahi, where the engine
// streams NMEA 0183 over TCP.
//
// An announcer publishes one `_nmea-0183._tcp` service for as long as it
// lives. The stream listens on the loopback address only, so the service
// is published on the loopback interface only, and its SRV record names a
// host of its own whose only address record is 127.0.0.1, on that interface
// too:
//  - a peer on the LAN would be told of a port it cannot reach; published
//    on lo alone, the service never leaves this machine;
//  - GeoClue's network-nmea source does not connect to the address Avahi
//    resolves but to the SRV record's host name (through the system's
//    resolver, nss-mdns). The machine's own name resolves to whichever of
//    its addresses answers first, often a LAN one where nothing listens;
//    the announcer's host name resolves to 127.0.0.1 alone.
// The TXT record says "accuracy=exact", which is how GeoClue ranks sources.
//
// A name already taken (another engine, another program) makes the
// announcer take Avahi's alternative ("name #2"), and a new host name with
// it. When avahi-daemon stops and comes back the announcer publishes again.
// A restart of the system bus itself ends the announcement: the engine's
// other desktop services do not outlive one either.
//
// The announcer runs Avahi's threaded poll: every Avahi call after Start
// happens on that thread.
//
//   std::string why;
//   auto announcer = ServiceAnnouncer::Start("GPS engine on " + host, 10110, &why);
//   if (!announcer) log("not announced: " + why);
#ifndef KVGPS_PLATFORM_ZEROCONF_SERVICE_ANNOUNCER_H_
#define KVGPS_PLATFORM_ZEROCONF_SERVICE_ANNOUNCER_H_

#include <cstdint>
#include <memory>
#include <string>

struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiThreadedPoll;

namespace kvgps {

class ServiceAnnouncer {
 public:
  // Publishes the stream on 127.0.0.1:`port` under `name`, cut to the 63
  // bytes a DNS label holds (at a character boundary). Null, with the
  // reason in plain words in `why_not`, when there is no system bus, no
  // avahi-daemon on it, or the daemon refuses the service.
  //
  // Start asks the daemon on the caller's thread and returns once it has
  // answered: within milliseconds normally, and at most after D-Bus's reply
  // timeout (libdbus's default, 25 s) when a daemon holds its bus name but
  // does not answer. Publication itself (mDNS probing, about a second)
  // completes afterwards on the announcer's thread.
  static std::unique_ptr<ServiceAnnouncer> Start(const std::string& name, uint16_t port,
                                                 std::string* why_not);

  // Withdraws the service (closing the connection makes the daemon drop it
  // and send its goodbyes) and joins the thread.
  ~ServiceAnnouncer();
  ServiceAnnouncer(const ServiceAnnouncer&) = delete;
  ServiceAnnouncer& operator=(const ServiceAnnouncer&) = delete;

 private:
  ServiceAnnouncer(std::string name, uint16_t port, int loopback);

  // A client on the poll, reporting to OnClientState; it waits for the
  // daemon when there is none yet. Null when the bus cannot be reached;
  // `error` (may be null) then says why.
  AvahiClient* NewClient(int* error);

  // Avahi's reports, with its state enums as ints; on the poll thread once
  // it runs, on Start's thread before.
  void OnClientState(AvahiClient* client, int state);
  void OnGroupState(AvahiEntryGroup* group, int state);

  // Adds the address and service records and commits them, taking the
  // alternative names for as long as they collide.
  void Publish(AvahiClient* client);
  int AddRecords(AvahiClient* client);
  void TakeAlternativeNames();

  const uint16_t port_;
  const int loopback_;                // the loopback interface's index
  std::string service_name_;          // the name published, or to publish
  std::string host_label_;            // the SRV record's host, before the domain
  AvahiThreadedPoll* poll_ = nullptr;  // owned
  AvahiClient* client_ = nullptr;      // owned; null after the bus went away
  AvahiEntryGroup* group_ = nullptr;   // owned by client_
  std::string refusal_;                // why the daemon refused, while Start waits
};

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_ZEROCONF_SERVICE_ANNOUNCER_H_

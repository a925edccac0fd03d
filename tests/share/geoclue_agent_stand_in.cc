// A stand-in for the desktop's location agent, for the GeoClue test: it
// joins the system bus DBUS_SYSTEM_BUS_ADDRESS names, serves the agent
// object GeoClue asks before it gives a client a location, grants every
// request at the level asked, and registers with GeoClue under the id given
// as its argument (one of the agents the machine's GeoClue configuration
// lists: GeoClue 2.6 reads its settings only from /etc, so the test cannot
// turn the agent requirement off). Prints "ready" once GeoClue took it;
// exits 1 with GeoClue's answer when it refuses.
//
//   geoclue_agent_stand_in geoclue-demo-agent
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kAgentPath = "/org/freedesktop/GeoClue2/Agent";
constexpr const char* kAgentInterface = "org.freedesktop.GeoClue2.Agent";
constexpr uint32_t kExact = 8;

int AuthorizeApp(sd_bus_message* call, void*, sd_bus_error*) {
  const char* desktop_id = nullptr;
  uint32_t level = 0;
  int r = sd_bus_message_read(call, "su", &desktop_id, &level);
  if (r < 0) return r;
  return sd_bus_reply_method_return(call, "bu", 1, level);
}

int MaxAccuracyLevel(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                     sd_bus_error*) {
  return sd_bus_message_append(reply, "u", kExact);
}

const sd_bus_vtable kAgentVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("AuthorizeApp", "su", "bu", AuthorizeApp, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("MaxAccuracyLevel", "u", MaxAccuracyLevel, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

// Exits when GeoClue refuses the agent: the test cannot go on without one.
int OnAdded(sd_bus_message* reply, void*, sd_bus_error*) {
  if (sd_bus_message_is_method_error(reply, nullptr)) {
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    std::fprintf(stderr, "geoclue_agent_stand_in: GeoClue refused the agent: %s\n",
                 error && error->message ? error->message : "no reason given");
    std::exit(1);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: geoclue_agent_stand_in AGENT_ID\n");
    return 2;
  }
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, kAgentPath, kAgentInterface, kAgentVtable, nullptr) <
          0) {
    std::fprintf(stderr, "geoclue_agent_stand_in: no system bus\n");
    return 1;
  }
  // GeoClue reads the agent's properties before it answers, so the call is
  // made asynchronously: the loop below serves those reads meanwhile.
  if (sd_bus_call_method_async(
          bus, nullptr, "org.freedesktop.GeoClue2", "/org/freedesktop/GeoClue2/Manager",
          "org.freedesktop.GeoClue2.Manager", "AddAgent", OnAdded, nullptr, "s", argv[1]) < 0) {
    std::fprintf(stderr, "geoclue_agent_stand_in: cannot call GeoClue\n");
    return 1;
  }
  for (;;) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) break;
  }
  sd_bus_unref(bus);
  return 0;
}

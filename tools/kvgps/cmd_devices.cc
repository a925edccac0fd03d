// kvgps models, ports, select: the receiver models the engine knows, their
// options (serial ports, or the simulator's cities), and the choice of one.
#include <cstdio>
#include <cstring>

#include "client/shared_settings.h"
#include "platform/text.h"
#include "tools/kvgps/cli_support.h"
#include "tools/kvgps/commands.h"

namespace kvgps {

namespace {

constexpr size_t kNearestShown = 3;

// Connects (the engine publishes its models as it starts) and resolves
// MODEL. kExitOk when both worked.
int ConnectForModel(const char* command, const char* arg, std::unique_ptr<EngineLink>* link,
                    int* model) {
  *link = ConnectOrComplain(command);
  if (!*link) return kExitNoEngine;
  if (!ResolveModel(arg, model)) {
    return UsageError(command,
                      "no receiver model \"%s\"; the nearest are %s ('kvgps models' lists all)",
                      arg, NearestNames(arg, PublishedModels(), kNearestShown).c_str());
  }
  return kExitOk;
}

std::string ModelName(int model) { return ToUtf8(GetPublishedModelName(model)); }

}  // namespace

int ModelsMain(int argc, char**) {
  if (argc != 0) return UsageError("models", "takes no arguments");
  // The list stays published between engines; only a home that never ran
  // one needs an engine to publish it.
  std::unique_ptr<EngineLink> link;
  if (GetPublishedModelCount() == 0) {
    link = ConnectOrComplain("models");
    if (!link) return kExitNoEngine;
  }
  const int count = GetPublishedModelCount();
  if (count == 0) return Fail(kExitFailed, "models", "the engine published no receiver models");
  for (int i = 0; i < count; ++i) std::printf("%2d  %s\n", i, ModelName(i).c_str());
  return kExitOk;
}

int PortsMain(int argc, char** argv) {
  if (argc == 1 && !std::strcmp(argv[0], "--virtual")) return VirtualPortsMain();
  if (argc != 1) return UsageError("ports", "expects one MODEL or --virtual");
  std::unique_ptr<EngineLink> link;
  int model = 0;
  if (int code = ConnectForModel("ports", argv[0], &link, &model)) return code;
  const int count = link->OptionCount(model);
  std::u16string name;
  for (int i = 0; i < count; ++i) {
    if (!link->OptionName(model, i, &name)) {
      return Fail(kExitFailed, "ports", "the engine did not name option %d", i);
    }
    std::printf("%3d  %s\n", i, ToUtf8(name).c_str());
  }
  if (count == 0) {
    Note("ports", "\"%s\" has no ports at the moment", ModelName(model).c_str());
  }
  return kExitOk;
}

int SelectMain(int argc, char** argv) {
  if (argc != 1 && argc != 2) return UsageError("select", "expects MODEL [PORT]");
  std::unique_ptr<EngineLink> link;
  int model = 0;
  if (int code = ConnectForModel("select", argv[0], &link, &model)) return code;
  int option = 0;
  if (argc == 1) {
    const int count = link->OptionCount(model);
    if (count != 1) {
      return UsageError("select", "\"%s\" has %d ports: name one ('kvgps ports %d' lists them)",
                        ModelName(model).c_str(), count, model);
    }
  } else if (!ResolveOption(link.get(), model, argv[1], &option)) {
    return UsageError("select", "\"%s\" is no port of \"%s\" ('kvgps ports %d' lists them)",
                      argv[1], ModelName(model).c_str(), model);
  }
  std::u16string port;
  link->OptionName(model, option, &port);
  if (!link->SelectDevice(model, option)) {
    // The engine refuses a choice it cannot store; say why when that is it.
    const std::string problem = StoreProblem();
    return Fail(kExitFailed, "select", "the engine refused to select \"%s\" on \"%s\"%s%s",
                ModelName(model).c_str(), ToUtf8(port).c_str(), problem.empty() ? "" : ": ",
                problem.c_str());
  }
  std::printf("selected %s, %s\n", ModelName(model).c_str(), ToUtf8(port).c_str());
  // Only a receiver that ran before this command keeps its old choice; an
  // engine started for it started with the new one.
  if (!link->started_engine() && link->IsRunning()) {
    Note("select", "the running receiver keeps its old choice until 'kvgps off' and 'kvgps on'");
  }
  return kExitOk;
}

}  // namespace kvgps

// Questions about models asked by several client processes at once: the
// engine writes every answer text into the one block all clients read, and
// each client must still read the answer to its own question.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/engine_link.h"
#include "client/shared_settings.h"
#include "platform/text.h"
#include "tests/client/engine_home.h"

namespace kvgps {
namespace {

constexpr int kAskersPerModel = 3;
constexpr int kRounds = 25;

using AnswerBlockTest = testing::EngineHome;

// Every option name of `model`, asked by a client alone.
std::vector<std::u16string> OptionNames(EngineLink* link, int model) {
  std::vector<std::u16string> names(static_cast<size_t>(link->OptionCount(model)));
  for (size_t i = 0; i < names.size(); ++i) {
    if (!link->OptionName(model, static_cast<int>(i), &names[i])) return {};
  }
  return names;
}

// In a child process: a client of its own that asks for every option of
// `model` `kRounds` times over. Answers how many answers were not the name
// asked for, or were refused.
int WrongAnswers(int model, const std::vector<std::u16string>& expected) {
  std::unique_ptr<EngineLink> link = EngineLink::Connect();
  if (!link) return kRounds * static_cast<int>(expected.size());
  int wrong = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (size_t i = 0; i < expected.size(); ++i) {
      std::u16string name;
      if (!link->OptionName(model, static_cast<int>(i), &name) || name != expected[i]) ++wrong;
    }
  }
  return wrong;
}

TEST_F(AnswerBlockTest, ConcurrentClientsEachReadTheirOwnAnswer) {
  for (int port : {3, 5, 8}) {
    std::string n = std::to_string(port);
    ASSERT_TRUE(testing::AddPortEntry(u"GPS" + ToUtf16(n), u"COM" + ToUtf16(n) + u":",
                                      "/dev/kvgps-test-" + n));
  }
  std::unique_ptr<EngineLink> link = EngineLink::Connect();
  ASSERT_NE(link, nullptr);
  int serial = -1;
  for (int i = 0; i < GetPublishedModelCount(); ++i) {
    if (GetPublishedModelName(i) == u"NMEA 0183v2 4800") serial = i;
  }
  ASSERT_GE(serial, 0);
  struct Asked {
    int model;
    std::vector<std::u16string> names;
  } models[] = {{0, OptionNames(link.get(), 0)}, {serial, OptionNames(link.get(), serial)}};
  ASSERT_GT(models[0].names.size(), 3u) << "the simulator's cities";
  ASSERT_EQ(models[1].names.size(), 3u) << "the ports added above";

  std::vector<pid_t> askers;
  for (int i = 0; i < kAskersPerModel; ++i) {
    for (const Asked& asked : models) {
      pid_t pid = fork();
      if (pid == 0) _exit(std::min(WrongAnswers(asked.model, asked.names), 255));
      ASSERT_GT(pid, 0);
      askers.push_back(pid);
    }
  }
  for (pid_t pid : askers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "wrong or refused answers in process " << pid;
  }
}

}  // namespace
}  // namespace kvgps

// Which process sent the message a procedure handles.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/window.h"
#include "tests/common/pty_receiver.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

constexpr UINT kWho = WM_USER + 1;         // answers the sender's pid
constexpr UINT kRecordPost = WM_USER + 2;  // remembers the sender a post sees
constexpr UINT kLastPost = WM_USER + 3;    // answers it, -1 before a post
constexpr UINT kWhoNested = WM_USER + 4;   // answers what a send to itself sees, plus 1

LRESULT g_post_sender = -1;

LRESULT WhoProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kWho:
      return static_cast<LRESULT>(GetMessageSenderProcessId());
    case kRecordPost:
      g_post_sender = static_cast<LRESULT>(GetMessageSenderProcessId());
      return 0;
    case kLastPost:
      return g_post_sender;
    case kWhoNested:
      return SendMessageW(hwnd, kWho, 0, 0) + 1;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND CreateWhoWindow() {
  WNDCLASSW wc{WhoProc, u"KvWho"};
  RegisterClassW(&wc);
  return CreateWindowExW(0, u"KvWho", u"", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
}

// A child that serves a window of WhoProc until it is killed.
class WhoPeer {
 public:
  WhoPeer() {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_ = fork();
    if (pid_ == 0) {
      HWND hwnd = CreateWhoWindow();
      (void)!write(ready[1], &hwnd, sizeof hwnd);
      MSG msg;
      while (GetMessageW(&msg, 0, 0, 0)) DispatchMessageW(&msg);
      _exit(0);
    }
    close(ready[1]);
    EXPECT_EQ(read(ready[0], &hwnd_, sizeof hwnd_), static_cast<ssize_t>(sizeof hwnd_));
    close(ready[0]);
  }
  ~WhoPeer() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  HWND hwnd() const { return hwnd_; }

 private:
  pid_t pid_ = -1;
  HWND hwnd_ = 0;
};

TEST(MessageSenderTest, SendsFromOtherProcessesNameTheirSenderAndNothingElseDoes) {
  testing::TestHome home;
  WhoPeer peer;
  ASSERT_NE(peer.hwnd(), 0u);
  EXPECT_EQ(SendMessageW(peer.hwnd(), kWho, 0, 0), static_cast<LRESULT>(getpid()));

  // Each process is named as itself.
  pid_t other = fork();
  if (other == 0) {
    _exit(SendMessageW(peer.hwnd(), kWho, 0, 0) == static_cast<LRESULT>(getpid()) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process's send";

  // A send the procedure makes to its own window, inside a sent message.
  EXPECT_EQ(SendMessageW(peer.hwnd(), kWhoNested, 0, 0), 1);
  // A posted message names its poster too, when it is dispatched.
  ASSERT_TRUE(PostMessageW(peer.hwnd(), kRecordPost, 0, 0));
  ASSERT_TRUE(
      testing::WaitUntil([&] { return SendMessageW(peer.hwnd(), kLastPost, 0, 0) != -1; }, 10000));
  EXPECT_EQ(SendMessageW(peer.hwnd(), kLastPost, 0, 0), static_cast<LRESULT>(getpid()));

  // A window of this thread is called directly.
  HWND local = CreateWhoWindow();
  ASSERT_NE(local, 0u);
  EXPECT_EQ(SendMessageW(local, kWho, 0, 0), 0);
  DestroyWindow(local);
}

}  // namespace
}  // namespace kvgps

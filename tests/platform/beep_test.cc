// A desktop's sink plays beeps beside the recording, never in its place,
// and is gone once replaced.
#include "platform/beep.h"

#include <gtest/gtest.h>

#include <vector>

namespace kvgps {
namespace {

class ListSink : public BeepSink {
 public:
  void OnBeep(UINT type) override { heard.push_back(type); }
  std::vector<UINT> heard;
};

TEST(BeepSink, PlaysBesideTheRecordingUntilReplaced) {
  TakeRecordedBeeps();
  ListSink first, second;
  SetBeepSink(&first);
  MessageBeep(MB_OK);
  MessageBeep(MB_ICONEXCLAMATION);
  SetBeepSink(&second);
  MessageBeep(MB_OK);
  SetBeepSink(nullptr);
  MessageBeep(MB_ICONHAND);

  EXPECT_EQ(first.heard, (std::vector<UINT>{MB_OK, MB_ICONEXCLAMATION}));
  EXPECT_EQ(second.heard, (std::vector<UINT>{MB_OK}));
  EXPECT_EQ(TakeRecordedBeeps(),
            (std::vector<UINT>{MB_OK, MB_ICONEXCLAMATION, MB_OK, MB_ICONHAND}));
}

TEST(BeepSink, StillPlaysWithTheRecordingOff) {
  TakeRecordedBeeps();
  ListSink sink;
  SetBeepSink(&sink);
  SetBeepRecording(false);
  MessageBeep(MB_ICONEXCLAMATION);
  SetBeepRecording(true);
  SetBeepSink(nullptr);
  EXPECT_EQ(sink.heard, std::vector<UINT>{MB_ICONEXCLAMATION});
  EXPECT_TRUE(TakeRecordedBeeps().empty());
}

}  // namespace
}  // namespace kvgps

/*
 * Merges GSV groups from several talker and signal sources into one SkyView and marks its used
 * satellites from the GSA list. Each GSV message runs BeginMessage, AddSatellite per satellite,
 * then EndMessage, linked by current_; a group that arrived whole and in order replaces its
 * source's satellites and rebuilds the view.
 */
#include "engine/protocol/sky_builder.h"

namespace kvgps {

namespace {

// A satellite's identity across sources: system and svid, whatever the signal.
bool Same(const SkySatellite& a, const SkySatellite& b) {
  return a.system == b.system && a.svid == b.svid;
}

}  // namespace

void SkyBuilder::BeginMessage(const char* talker, int signal, int total, int number) {
  current_ = nullptr;
  Source* stalest = nullptr;
  // stalest is complete only when no source matches, the one case that uses it.
  for (int i = 0; i < sourceCount_; ++i) {
    Source& s = sources_[i];
    if (s.talker[0] == talker[0] && s.talker[1] == talker[1] && s.signal == signal) {
      current_ = &s;
      break;
    }
    if (!stalest || s.lastGroup < stalest->lastGroup) stalest = &s;
  }
  if (!current_) {
    // With every slot taken, the source whose last group completed earliest is overwritten;
    // lastGroup = groups_ keeps a new source from counting as stale at once.
    current_ = sourceCount_ < kSources ? &sources_[sourceCount_++] : stalest;
    *current_ = Source{};
    current_->talker[0] = talker[0];
    current_->talker[1] = talker[1];
    current_->signal = signal;
    current_->lastGroup = groups_;
  }
  if (number == 1) {
    current_->pending = 0;
    current_->expect = 1;
  }
  // Example: messages 1, 2, 3 of 3 leave expect at 4; 1 then 3 sets it to 0, where it stays until
  // a new message 1.
  current_->expect = number == current_->expect ? number + 1 : 0;
  completes_ = number == total;
}

void SkyBuilder::AddSatellite(const SkySatellite& s) {
  if (!current_ || current_->pending == kGroupMax) return;
  current_->next[current_->pending++] = s;
}

bool SkyBuilder::EndMessage() {
  changed_ = false;
  if (!current_ || !completes_) return false;
  Source& s = *current_;
  current_ = nullptr;
  // A broken group still reports the end of its group, but the source keeps its last complete
  // satellites.
  if (s.expect == 0) return true;
  s.expect = 0;
  s.count = s.pending;
  for (int i = 0; i < s.count; ++i) s.sat[i] = s.next[i];
  s.pending = 0;
  s.lastGroup = ++groups_;
  Rebuild();
  changed_ = true;
  return true;
}

void SkyBuilder::Use(const SkySatellite& s) {
  for (int i = 0; i < usedCount_; ++i) {
    if (Same(used_[i], s)) return;
  }
  if (usedCount_ < kUsedMax) used_[usedCount_++] = s;
}

bool SkyBuilder::IsUsed(const SkySatellite& s) const {
  for (int i = 0; i < usedCount_; ++i) {
    if (Same(used_[i], s)) return true;
  }
  return false;
}

void SkyBuilder::MarkUsed() {
  for (int i = 0; i < view_.count; ++i) view_.sat[i].used = IsUsed(view_.sat[i]) ? 1 : 0;
}

void SkyBuilder::Clear() {
  sourceCount_ = 0;
  current_ = nullptr;
  usedCount_ = 0;
  view_.count = 0;
}

void SkyBuilder::Rebuild() {
  view_.count = 0;
  for (int k = 0; k < sourceCount_; ++k) {
    Source& source = sources_[k];
    // The difference is unsigned: with groups_ 30 and lastGroup 5, 25 > 24 empties the source
    // until it completes another group; its slot stays taken.
    if (groups_ - source.lastGroup > kStaleGroups) source.count = 0;
    for (int i = 0; i < source.count; ++i) {
      const SkySatellite& s = source.sat[i];
      int at = 0;
      while (at < view_.count && !Same(view_.sat[at], s)) ++at;
      if (at < view_.count) {
        // Another signal of a satellite already in view.
        if (s.snr > view_.sat[at].snr) view_.sat[at].snr = s.snr;
      } else if (view_.count < SkyView::kCapacity) {
        view_.sat[view_.count++] = s;
      }
    }
  }
  MarkUsed();
}

}  // namespace kvgps

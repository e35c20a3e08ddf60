// The checks that the hit collector fuzz target (fuzz/hit_collector_fuzz.cc)
// runs on every input, shared with hit_filters_test.cc, which replays the
// kept corpus.
//
// Engine hits carry the names of files that anybody may have put in an
// image folder: any bytes, backslashes anywhere, names too long for a list
// or with a NUL. The input describes a TIMELIST and the hits of one search:
//   byte 0   the answer's order (bit 0: time, else score) and whether
//            TIMELIST keeps its fingerprints (bit 1)
//   byte 1   how many hits the answer holds (1 to 64)
//   then records: a length byte (0 to 31), that many name bytes, a stamp
//   byte, a score byte and a flag byte (bit 0: the file stands in TIMELIST
//   with that stamp; bit 1: the hit arrives with the next stamp instead)
// Beyond "no crash": a collector told how many hits of which order its
// answer holds finds as many hits as one that enters every hit, enters no
// more than the answer's hits and those tied with the last of them, and
// its answer, once sorted, is the other's first hits.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/browse_list.h"
#include "platform/mutex.h"
#include "search/hit_filters.h"

namespace vantrel {

struct FuzzedHit {
  std::string name;
  uint32_t time = 0;
  int32_t score = 0;
};

// Collects `hits` against `timelist` with the answer's bound `keep` (0: no
// bound) and sorts the answer; returns the hits found.
inline uint32_t CollectFuzzedHits(BrowseList* timelist, const std::vector<FuzzedHit>& hits,
                                  uint32_t sort_order, uint32_t keep, BrowseList* answer) {
  Mutex lock;
  HitCollectorOptions options;
  if (keep > 0) {
    options.answer_order = QueryAnswerOrder(sort_order, false);
    options.answer_keep = keep;
  }
  HitCollector collector(LockedBrowseList(&lock, timelist), nullptr, answer, options);
  for (const FuzzedHit& h : hits) collector.Add(h.name, h.time, h.score);
  collector.Finish();
  SortQueryHits(answer, sort_order, collector.accepted(), false, keep).IgnoreError();
  return collector.accepted();
}

// The key of an entered hit in the answer's order.
inline uint32_t AnswerKeyOfEntry(const BrowseEntry& e, uint32_t sort_order) {
  return sort_order == 1 ? e.time : e.sort_key;
}

// Returns false when an invariant is broken.
inline bool CheckHitCollectorInput(std::string_view input) {
  if (input.size() < 2) return true;
  const uint32_t sort_order = (input[0] & 1) != 0 ? 1 : 3;
  const bool presence = (input[0] & 2) != 0;
  const uint32_t keep = static_cast<uint8_t>(input[1]) % 64 + 1;
  BrowseList timelist;
  if (!timelist.SetOrder(kOrderTime).ok()) return false;
  std::vector<FuzzedHit> hits;
  for (size_t at = 2; at < input.size();) {
    const size_t length = static_cast<uint8_t>(input[at++]) % 32;
    if (input.size() - at < length + 3) break;
    FuzzedHit hit;
    hit.name = std::string(input.substr(at, length));
    at += length;
    hit.time = 1000 + static_cast<uint8_t>(input[at++]) % 16;
    hit.score = static_cast<int8_t>(input[at++]);
    const uint8_t flags = static_cast<uint8_t>(input[at++]);
    // Names a list cannot hold are refused here and never found.
    if ((flags & 1) != 0) timelist.Add(hit.name, hit.time, flags, kNoExtra).IgnoreError();
    if ((flags & 2) != 0) ++hit.time;
    hits.push_back(std::move(hit));
  }
  if (presence) timelist.KeepPresence();

  BrowseList all, bounded;
  const uint32_t found = CollectFuzzedHits(&timelist, hits, sort_order, 0, &all);
  if (CollectFuzzedHits(&timelist, hits, sort_order, keep, &bounded) != found) return false;
  if (found != all.Count()) return false;
  const size_t answer = std::min<size_t>(keep, found);
  if (bounded.Count() < answer) return false;
  for (size_t i = 0; i < answer; ++i) {
    if (*bounded.EntryAt(i) != *all.EntryAt(i)) return false;
  }
  if (answer == 0) return true;
  // Beyond the answer, only hits tied with its last one.
  std::vector<uint32_t> keys;
  for (size_t i = 0; i < all.Count(); ++i) {
    keys.push_back(AnswerKeyOfEntry(*all.EntryAt(i), sort_order));
  }
  std::sort(keys.begin(), keys.end(), std::greater<uint32_t>());
  const uint32_t last = keys[answer - 1];
  const size_t tied = static_cast<size_t>(
      std::count(keys.begin() + static_cast<std::ptrdiff_t>(answer), keys.end(), last));
  return bounded.Count() <= answer + tied;
}

}  // namespace vantrel

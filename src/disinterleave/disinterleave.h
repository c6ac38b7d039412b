// The disinterleave merge: a recording spliced into a sample cycle by cycle. Both are cut at
// their rising zero crossings (of their channel means) and the pieces are laid end to end
// alternately, one piece of the sample, one of the recording, and so on; what is left of the
// longer one follows in order. Pure functions on documents, main thread.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "doc/doc.h"

namespace dz {

// Appends frames [start, end) of the source to every output channel; output channel i takes
// source channel min(i, source count - 1). The range is clamped to that source channel's
// length, so a short channel can never be read past its end.
void disinterleave_append(std::vector<std::vector<float>>& out, const Channels& source,
                          std::uint64_t start, std::uint64_t end);

// The merge of source `s` (the sample as it was) and recording `r`: a copy of `s` with the
// merged channels, no markers, no loops and a new revision. `r` is first resampled to s's
// rate when the rates differ. Nothing (the recording stays as it is) when every channel of
// the recording is empty or the source has no channel.
std::optional<Doc> disinterleave_merge(const Doc& s, const Doc& r);

}  // namespace dz

// SPDX-License-Identifier: GPL-3.0-or-later
// "Did you mean …": the known word closest to a mistyped option or subcommand.
#pragma once

#include <string>
#include <vector>

namespace varnel {

// Edit distance between a and b: insertions, deletions, substitutions and swaps of two
// neighbouring bytes each count one (the slips of a typist).
std::size_t editDistance(const std::string& a, const std::string& b);

// The candidate closest to `typed`, or "" when none is close enough to be a slip: at most two
// edits, and fewer than half of typed's length (so "-z" suggests no "-q"). For an option given as
// "--name=value" only "--name" is compared. The first candidate wins a tie.
std::string closestWord(const std::string& typed, const std::vector<std::string>& candidates);

}  // namespace varnel

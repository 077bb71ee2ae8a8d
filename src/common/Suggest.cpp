// SPDX-License-Identifier: GPL-3.0-or-later
// "Did you mean …": the known word closest to a mistyped option or subcommand.
#include "common/Suggest.h"

#include <algorithm>

namespace varnel {

std::size_t editDistance(const std::string& a, const std::string& b) {
    // Three rows of the optimal-string-alignment table: the row two back gives the swaps.
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                current[j] = std::min(current[j], before[j - 2] + 1);
        }
        before.swap(previous);
        previous.swap(current);
    }
    return previous[b.size()];
}

std::string closestWord(const std::string& typed, const std::vector<std::string>& candidates) {
    std::string word = typed;
    if (word.rfind("--", 0) == 0) word = word.substr(0, word.find('='));
    std::string best;
    std::size_t bestDistance = 3;  // more than two edits is no slip
    for (const std::string& candidate : candidates) {
        const std::size_t d = editDistance(word, candidate);
        if (d > 0 && d < bestDistance && 2 * d < word.size()) {
            best = candidate;
            bestDistance = d;
        }
    }
    return best;
}

}  // namespace varnel

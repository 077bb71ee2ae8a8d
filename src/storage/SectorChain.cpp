// SPDX-License-Identifier: GPL-3.0-or-later
// Following a chain of sectors through an allocation table, bounded against loops and bad links.
#include <algorithm>

#include "common/Catalogue.h"
#include "storage/CfbLayout.h"
#include "storage/CompoundFile.h"

namespace varnel::cfb {
using namespace detail;

std::uint64_t CompoundFile::followStretches(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                            std::uint64_t wanted, std::uint32_t limit, const char* what,
                                            std::string* problem, std::vector<ChainStretch>* stretches) const {
    // Decision: a chain is cut at its first bad link (a loop, a link outside the file or to a
    // free or special sector, an early end); the sectors before it stay usable, so a stream reads
    // the bytes before the damage and reports the rest as missing.
    stretches->clear();
    if (wanted == 0) return 0;
    limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, table.size()));
    std::uint64_t length = 0;
    // A loop is found without remembering the sectors met (Brent's cycle detection): a sector is
    // compared with one kept at each power of two of the steps, and the loop's length and start
    // are then found by walking again. A chain that reaches an end or a bad link has no loop; one
    // that holds `wanted` entries is walked on until it ends or its loop shows, to tell whether
    // the loop starts again within them (a loop shows within about three times its start plus
    // its length, and a chain without one ends within `limit` steps).
    std::uint32_t kept = start;
    std::uint64_t power = 1, sinceKept = 1;
    bool looped = false;
    std::uint32_t current = start;
    for (;;) {
        if (current == kEndOfChain) {
            if (length < wanted && wanted != UINT64_MAX && problem)
                *problem = format(tr("its %s chain ends after %s of %s sectors"),
                                  {tr(what), std::to_string(length), std::to_string(wanted)});
            break;
        }
        if (current >= limit) {
            if (length < wanted && problem)
                *problem = format(current == kFreeSect    ? tr("its %s chain points to sector %s (a free sector)")
                                  : current > kMaxRegSect ? tr("its %s chain points to sector %s (a special sector id)")
                                  : &table == &miniFat_ ? tr("its %s chain points to sector %s beyond the mini stream")
                                                        : tr("its %s chain points to sector %s outside the file"),
                                  {tr(what), hex32(current)});
            break;
        }
        if (length > 0) {
            if (current == kept) {
                looped = true;
                break;
            }
            if (power == sinceKept) {
                kept = current;
                power *= 2;
                sinceKept = 0;
            }
            ++sinceKept;
        }
        if (length < wanted) {
            if (!stretches->empty() && stretches->back().first + stretches->back().count == current &&
                stretches->back().count < UINT32_MAX)
                ++stretches->back().count;
            else
                stretches->push_back({length, current, 1});
            ++length;
            // The usual case, adjacent sectors, in a tight loop. It stops before the kept sector,
            // the next power of two, the entries wanted, the limit and the largest stretch, so
            // none of the checks above could stop the walk or change what is kept on its way.
            std::uint64_t most = std::min<std::uint64_t>(wanted - length, power - sinceKept);
            most = std::min<std::uint64_t>(most, UINT32_MAX - stretches->back().count);
            most = std::min<std::uint64_t>(most, static_cast<std::uint64_t>(limit) - 1 - current);
            if (kept > current) most = std::min<std::uint64_t>(most, kept - current - 1);
            std::uint64_t steps = 0;
            const std::uint32_t* links = table.data();
            while (steps < most && links[current + steps] == current + steps + 1) ++steps;
            stretches->back().count += static_cast<std::uint32_t>(steps);
            length += steps;
            sinceKept += steps;
            current += static_cast<std::uint32_t>(steps);
            current = links[current];
            continue;
        }
        ++length;
        current = table[current];
    }
    if (length > wanted) length = wanted;
    if (!looped) return length;
    // The loop has sinceKept sectors; its first sector is the first that the walk from the start
    // and the walk sinceKept steps ahead of it meet on. The chain holds everything before that
    // sector's second visit.
    const std::uint64_t loop = sinceKept;
    std::uint32_t behind = start, ahead = start;
    for (std::uint64_t i = 0; i < loop; ++i) ahead = table[ahead];
    std::uint64_t first = 0;
    while (behind != ahead) {
        behind = table[behind];
        ahead = table[ahead];
        ++first;
    }
    // The sector's second visit lies beyond the entries wanted: those hold no loop.
    const std::uint64_t cut = first + loop;
    if (cut >= wanted) return length;
    while (!stretches->empty() && stretches->back().index >= cut) stretches->pop_back();
    if (!stretches->empty()) stretches->back().count = static_cast<std::uint32_t>(cut - stretches->back().index);
    if (problem) *problem = format(tr("its %s chain loops (sector %s is met twice)"), {tr(what), hex32(behind)});
    return cut;
}

std::vector<std::uint32_t> CompoundFile::followChain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                                     std::uint64_t wanted, std::uint32_t limit, const char* what,
                                                     std::string* problem) const {
    std::vector<ChainStretch> stretches;
    std::vector<std::uint32_t> chain;
    chain.reserve(static_cast<std::size_t>(followStretches(table, start, wanted, limit, what, problem, &stretches)));
    for (const ChainStretch& s : stretches)
        for (std::uint32_t k = 0; k < s.count; ++k) chain.push_back(s.first + k);
    return chain;
}

}  // namespace varnel::cfb

// SPDX-License-Identifier: GPL-3.0-or-later
// Who owns a sector that two chains share, and what that makes of the others: the one rule.
//
// In a sound file every sector belongs to one chain. Where two chains meet (a damaged or crafted
// file), the sector belongs to the user that claims it first, and every later user is the
// damaged one. Claims come in one order:
//   1. the file's own structures: FAT, DIFAT, directory, mini FAT, mini stream (the integrity
//      analysis claims these; the export's claims hold streams only);
//   2. the streams the root reaches, in walk order (walkTree: depth first, listing order);
//   3. the orphaned streams, in entry order.
// Two tables apply the rule and must agree on the owner of every shared sector:
//   - SectorClaims (storage/SectorClaims.h), the export's: a later stream's copy is cut at the
//     first sector an earlier stream owns, with the problem "shares its data with PATH";
//   - the integrity analysis's sector map (storage/Integrity.cpp): each SharedSectors run names
//     the owner as firstUser and the damaged one as laterUser.
// tests/SectorOwners_test.cpp holds both to the same owner over a table of shared layouts.
// An element of unknown type is the one exception: the integrity analysis claims it in walk
// order, the export's recovery (--recover) after the reached streams, merged with the orphans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "storage/CompoundFile.h"
#include "storage/Integrity.h"

namespace varnel::cfb {

// How a sector user is named.
enum class UserWords : std::uint8_t {
    Prose,  // in a problem text: "the DIFAT", "the mini stream", a stream's path, "the orphaned entry 7"
    Field,  // in varnel-cli check's lines and documents: "DIFAT", "mini-stream", "/PATH", "#7"
};

// The name of a sector's user. A stream's path is made again from its entry (a report keeps no
// table of paths). The prose goes through the catalogue in force, as the problem texts it ends up
// in do; the fields are not translated, for scripts read the check's fields.
std::string sectorUserName(const CompoundFile& file, const SectorUser& user, UserWords words);

// The integrity report's findings, by element.
struct ElementDamage {
    // Why each damaged element (reached or orphaned) is damaged, by directory entry; several
    // reasons are joined with "; ".
    std::unordered_map<std::uint32_t, std::string> problems;
    std::size_t damagedElements = 0;  // reached elements among `problems`
};

// Turns a report into problems by element: each element's own problem, then for every shared run
// "N sector(s) from FIRST also belong to OWNER" on its later user (the damaged one, by the rule
// above). A reached stream marked only for sharing counts as damaged unless the owner is an orphan.
ElementDamage damageByElement(const CompoundFile& file, const IntegrityReport& report);

}  // namespace varnel::cfb

// SPDX-License-Identifier: GPL-3.0-or-later
// The one walk over an opened storage that every pass of an export makes.
#pragma once

#include "storage/E_StgStr.h"

namespace varnel {

// The place of a walk that writes nowhere.
struct NoPlace {};

// What the walk does after an element.
enum class WalkOn { Next, Descend, Stop };

// Lists `level` and its storages depth first in listing order. Every pass of an export walks with
// it: the database export's first pass names and counts what its second writes, and both claim
// sectors in the order met, so the two agree because they are one walk.
// The visitor is asked, for each element:
//   stopped()                                    before it; true ends the whole walk;
//   element(level, element, place, child, inner) what to do: Next goes on, Stop ends the whole
//                                                walk, Descend walks `child` (the storage the
//                                                visitor opened) with `inner` as its place;
//   leave(element, child, inner)                 once a storage it descended into is walked, also
//                                                when the walk ended in it;
// and listingFailed(level) when a listing breaks off (level.LastError says why; the walk goes on).
// False when the walk was ended (Stop, or stopped()).
template <class Visitor, class Place>
bool walkStorage(TStructuredStorage& level, Visitor& visitor, Place& place) {
    IEnumStatStg elements = level.EnumElements();
    TStatStg element;
    for (;;) {
        if (visitor.stopped()) return false;
        const HResult code = level.Next(elements, element);
        if (code != cfb::kOk) {
            if (cfb::failed(code)) visitor.listingFailed(level);
            return true;
        }
        TStructuredStorage child;
        Place inner;
        const WalkOn on = visitor.element(level, element, place, child, inner);
        if (on == WalkOn::Stop) return false;
        if (on == WalkOn::Descend) {
            const bool walked = walkStorage(child, visitor, inner);
            visitor.leave(element, child, inner);
            if (!walked) return false;
        }
    }
}

}  // namespace varnel

// SPDX-License-Identifier: GPL-3.0-or-later
// The walk of a database's storages that finds the friend stream.
#include "friends/FindFriendStream.h"

#include <optional>

#include "common/Catalogue.h"

namespace varnel {
namespace {

// The match whose bytes the walk keeps: the stream element and the storage that lists it.
struct Match {
    IStorage parent;
    TStatStg element;
};

void findInLevel(TStructuredStorage& level, std::optional<Match>& last, FriendStreamProblems& problems);

void findInChild(const IStorage& parent, const TStatStg& element, std::optional<Match>& last,
                 FriendStreamProblems& problems) {
    TStructuredStorage level;
    IStorage child;
    if (!level.OpenSubStorage(element, kModeOpenChild, parent, child)) {
        problems.walk.push_back(level.LastError);
        return;
    }
    level.Storage = child;
    findInLevel(level, last, problems);
}

// One level: the listing of the storage that `level` has open. Only the match is remembered:
// each match replaces the one before, so reading them all would read bytes that are thrown
// away, which a file with many matches (or many matches sharing one large chain) makes
// quadratic in time.
void findInLevel(TStructuredStorage& level, std::optional<Match>& last, FriendStreamProblems& problems) {
    IEnumStatStg elements = level.EnumElements();
    TStatStg element;
    HResult fetched;
    while ((fetched = level.Next(elements, element)) == cfb::kOk) {
        if (element.type == STGTY_STORAGE) {
            findInChild(level.Storage, element, last, problems);
            continue;
        }
        if (element.type != STGTY_STREAM || !isFriendStreamName(element.name)) continue;
        last = Match{level.Storage, element};
        return;  // a match ends this level's loop only
    }
    if (cfb::failed(fetched)) problems.walk.push_back(level.LastError);
}

// Reads the last match into FoundFriendData (the walk's single read).
void readMatch(const Match& match, std::string& FoundFriendData, FriendStreamProblems& problems) {
    TStructuredStorage level;
    IStream stream;
    if (!level.OpenStream(match.parent, match.element, kModeOpenChild, stream)) {
        problems.walk.push_back(level.LastError);
        return;
    }
    const TStatStg& element = match.element;
    // The count is the low 32 bits of the size read as a signed number, as the client's
    // own reader takes it; a stream it cannot express is reported, not guessed at.
    const auto count = static_cast<std::int32_t>(static_cast<std::uint32_t>(element.cbSize));
    std::string data;
    const bool whole = level.ReadStream(stream, data, count);
    FoundFriendData = std::move(data);
    problems.found = true;
    problems.read.clear();
    if (count < 0 || static_cast<std::uint64_t>(count) != element.cbSize)
        problems.read = format(tr("%s: %s: a stream of %s bytes is too large to read"),
                               {stream->file->label(), stream->path, std::to_string(element.cbSize)});
    else if (count > 0 && !whole)
        problems.read = level.LastError;
}

}  // namespace

bool isFriendStreamName(const std::string& name) {
    static const char kName[] = "friends.v2k";
    if (name.size() != sizeof kName - 1) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kName[i]) return false;
    }
    return true;
}

void FindFriendStream(const std::string& fileName, std::string& FoundFriendData, FriendStreamProblems& problems) {
    TStructuredStorage level;
    if (!level.OpenFile(fileName, kModeOpenDatabase) || !level.Storage) {
        problems.walk.push_back(level.LastError.empty() ? format(tr("%s: cannot be opened"), {fileName})
                                                        : level.LastError);
        return;
    }
    std::optional<Match> last;
    findInLevel(level, last, problems);
    if (last) readMatch(*last, FoundFriendData, problems);
}

void FindFriendStream(std::shared_ptr<cfb::CompoundFile> file, std::string& FoundFriendData,
                      FriendStreamProblems& problems) {
    TStructuredStorage level;
    level.OpenCompoundFile(std::move(file));
    std::optional<Match> last;
    findInLevel(level, last, problems);
    if (last) readMatch(*last, FoundFriendData, problems);
}

void FindFriendStream(const IStorage& parent, const TStatStg& element, std::string& FoundFriendData,
                      FriendStreamProblems& problems) {
    std::optional<Match> last;
    findInChild(parent, element, last, problems);
    if (last) readMatch(*last, FoundFriendData, problems);
}

}  // namespace varnel

// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of TStructuredStorage: results, LastResult, Storage, references and byte strings of its
// operations, and the listing of a storage's elements.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "storage/E_StgStr.h"
#include "support/CfbInspect.h"
#include "support/CfbWriter.h"
#include "support/Fixtures.h"

namespace varnel {
namespace {

using test::CfbElement;
using test::Element;
using test::TempDir;

// Put into LastResult before a call, so a case can tell a result the call set from one it left
// alone.
constexpr HResult kSentinel = 0x1234;

// A database made by gsf: streams in the root and in a storage, an empty stream, a stream of
// zero bytes, a name with a control character.
struct Database {
    TempDir dir;
    std::string path;
    Database() : path(dir / "user.db") {
        // Names containing '/' place streams inside storages, so Group holds inner and the storage
        // Deeper, which holds leaf.
        test::makeCompoundFile(path,
                               {{"friends.v2k", "friend bytes"},
                                {"empty", ""},
                                {"zeros", std::string(600, '\0')},
                                {"\x05SummaryInformation", "summary"},
                                {"Group/inner", std::string(5000, 'i')},
                                {"Group/Deeper/leaf", "leaf"}},
                               dir / "tree");
    }
};

TEST(StructuredStorage, ConstructsEmpty) {
    TStructuredStorage s;
    EXPECT_EQ(s.LastResult, 0);
    EXPECT_FALSE(s.Storage);
}

TEST(StructuredStorage, OpenFileResults) {
    Database db;
    const std::string text = db.dir / "notes.txt";
    test::writeFile(text, "just some text, long enough to be more than a header would need to hold");
    const std::string shortText = db.dir / "short.txt";
    // Three bytes are fewer than the 8-byte signature of a compound file, so the header cannot
    // even be read.
    test::writeFile(shortText, "abc");
    const std::string emptyFile = db.dir / "empty.txt";
    test::writeFile(emptyFile, "");
    const std::string folder = db.dir / "folder";
    test::makeDirs(folder);

    struct Case {
        const char* name;
        std::string path;
        std::uint32_t mode;
        bool answer;
        HResult result;
        bool storageAfter;  // Storage set after the call, on an object that held one before
    };
    // storageAfter is false only for files that were opened but are not compound files: examining
    // them drops the storage held before. Failures that happen before reading leave the old
    // storage in place.
    const Case cases[] = {
        {"a compound file", db.path, kModeOpenDatabase, true, cfb::kOk, true},
        {"nothing at that path", db.dir / "missing.db", kModeOpenDatabase, false, cfb::kFileNotFound, true},
        {"a folder on the way is a file", db.path + "/x", kModeOpenDatabase, false, cfb::kPathNotFound, true},
        {"a folder", folder, kModeOpenDatabase, false, cfb::kAccessDenied, true},
        {"a text file", text, kModeOpenDatabase, false, cfb::kInvalidHeader, false},
        {"a file shorter than a signature", shortText, kModeOpenDatabase, false, cfb::kInvalidHeader, false},
        {"an empty file", emptyFile, kModeOpenDatabase, false, cfb::kInvalidHeader, false},
        {"a mode that writes", db.path, kModeOpenDatabase | 0x2, false, cfb::kAccessDenied, true},
    };
    for (const Case& c : cases) {
        // On a fresh object...
        TStructuredStorage fresh;
        // A fresh object holds a storage exactly when the call succeeds.
        EXPECT_EQ(fresh.OpenFile(c.path, c.mode), c.answer) << c.name;
        EXPECT_EQ(fresh.LastResult, c.result) << c.name;
        EXPECT_EQ(static_cast<bool>(fresh.Storage), c.answer) << c.name;
        if (!c.answer) {
            // Every failure message names the path that was asked for.
            EXPECT_NE(fresh.LastError.find(c.path), std::string::npos) << c.name << ": " << fresh.LastError;
        }
        // ...and on one that holds a storage: a file that cannot be examined leaves it.
        TStructuredStorage used;
        ASSERT_TRUE(used.OpenFile(db.path, kModeOpenDatabase));
        IStorage before = used.Storage;
        used.OpenFile(c.path, c.mode);
        EXPECT_EQ(static_cast<bool>(used.Storage), c.storageAfter) << c.name;
        if (!c.answer && c.storageAfter) {
            // Not just present: it must be the same storage as before the failed call.
            EXPECT_EQ(used.Storage, before) << c.name;
        }
    }
}

TEST(StructuredStorage, OpenFileOfUnreadableFileIsDenied) {
    Database db;
    // Mode 0 takes away every permission, so only the file's mode can refuse the open.
    ASSERT_EQ(::chmod(db.path.c_str(), 0), 0);
    auto denied = [&db] {
        TStructuredStorage s;
        return !s.OpenFile(db.path, kModeOpenDatabase) && s.LastResult == cfb::kAccessDenied && !s.Storage;
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(denied());
        return;
    }
    // Root reads every file: the open is tried by a child that has dropped to nobody, in a
    // folder that nobody may pass through, so only the file's own mode refuses it.
    const std::string folder = db.path.substr(0, db.path.rfind('/'));
    // 0755 lets nobody enter the folder, so the folder itself cannot be what refuses the open.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group is dropped first, because once the user is no longer root the process may not
        // change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(denied() ? 0 : 1);
    }
    int status = 0;
    // The child reports through its exit code: 0 when the open was denied.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the open was not denied; 2: could not drop to nobody";
}

TEST(StructuredStorage, NeverWritesTheFile) {
    Database db;
    // A read-only file makes any attempt to open it for writing fail, and the bytes and mtime are
    // checked as well.
    ASSERT_EQ(::chmod(db.path.c_str(), 0444), 0);
    const std::string before = test::readFile(db.path);
    struct stat st {};
    ASSERT_EQ(::stat(db.path.c_str(), &st), 0);
    {
        TStructuredStorage s;
        ASSERT_TRUE(s.OpenFile(db.path, kModeOpenDatabase));
        IStream stream;
        std::string data;
        ASSERT_TRUE(s.OpenStream(s.Storage, "friends.v2k", kModeOpenChild, stream));
        EXPECT_TRUE(s.ReadStream(stream, data, 12));
    }
    struct stat after {};
    ASSERT_EQ(::stat(db.path.c_str(), &after), 0);
    EXPECT_EQ(test::readFile(db.path), before);
    // Compares mtime to the nanosecond, so even a write of the same bytes would be seen.
    EXPECT_EQ(after.st_mtim.tv_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
}

// The cases show that names are compared without regard to case, and that a storage and a stream
// cannot be opened as each other.
TEST(StructuredStorage, OpensChildrenByName) {
    Database db;
    TStructuredStorage s;
    ASSERT_TRUE(s.OpenFile(db.path, kModeOpenDatabase));
    struct Case {
        const char* name;
        std::string element;
        bool storage;  // open as a storage (else as a stream)
        bool answer;
        HResult result;
    };
    const Case cases[] = {
        {"a stream", "friends.v2k", false, true, cfb::kOk},
        {"a stream in other case", "FRIENDS.V2K", false, true, cfb::kOk},
        {"a storage", "Group", true, true, cfb::kOk},
        {"a storage in other case", "gROUP", true, true, cfb::kOk},
        {"a control character", "\x05SummaryInformation", false, true, cfb::kOk},
        {"a missing name", "friends.v30", false, false, cfb::kFileNotFound},
        {"a storage opened as a stream", "Group", false, false, cfb::kFileNotFound},
        {"a stream opened as a storage", "friends.v2k", true, false, cfb::kFileNotFound},
        {"a grandchild by name", "inner", false, false, cfb::kFileNotFound},
        {"an empty name", "", false, false, cfb::kFileNotFound},
        {"a name that is not UTF-8", "\xFF", false, false, cfb::kFileNotFound},
    };
    for (const Case& c : cases) {
        // Every case sets LastResult, success included, so the sentinel must be gone after each
        // call.
        s.LastResult = kSentinel;
        // The outputs start filled, so a failed call must be seen to empty them rather than leave
        // them as they were.
        IStorage child = s.Storage;  // filled outputs are emptied first
        IStream stream = std::make_shared<StreamNode>();
        const bool answer = c.storage ? s.OpenSubStorage(c.element, kModeOpenChild, s.Storage, child)
                                      : s.OpenStream(s.Storage, c.element, kModeOpenChild, stream);
        EXPECT_EQ(answer, c.answer) << c.name;
        EXPECT_EQ(s.LastResult, c.result) << c.name;
        if (c.storage)
            EXPECT_EQ(static_cast<bool>(child), c.answer) << c.name;
        else
            EXPECT_EQ(static_cast<bool>(stream), c.answer) << c.name;
        if (!c.answer) {
            // The failure message names the database file.
            EXPECT_NE(s.LastError.find(db.path), std::string::npos) << s.LastError;
        }
    }
    // OpenSubStorage leaves Storage alone; the caller assigns the child.
    IStorage root = s.Storage;
    IStorage child;
    ASSERT_TRUE(s.OpenSubStorage("Group", kModeOpenChild, s.Storage, child));
    EXPECT_EQ(s.Storage, root);
    // The child records its path from the root.
    EXPECT_EQ(child->path, "Group");
}

// No file was opened, so Storage is empty and every call has no parent to work from.
TEST(StructuredStorage, OpeningWithoutParentFails) {
    TStructuredStorage s;
    IStorage child;
    IStream stream;
    EXPECT_FALSE(s.OpenSubStorage("x", kModeOpenChild, s.Storage, child));
    EXPECT_TRUE(cfb::failed(s.LastResult));
    EXPECT_FALSE(s.OpenStream(s.Storage, "x", kModeOpenChild, stream));
    EXPECT_TRUE(cfb::failed(s.LastResult));
    std::string data = "old";
    EXPECT_FALSE(s.ReadStream(stream, data, 10));
    // A failed read empties the output even when there is no stream.
    EXPECT_EQ(data, "");
    // Without a storage the enumerator is empty.
    EXPECT_FALSE(s.EnumElements());
}

TEST(StructuredStorage, ReadStreamResults) {
    Database db;
    TStructuredStorage s;
    ASSERT_TRUE(s.OpenFile(db.path, kModeOpenDatabase));
    struct Case {
        const char* name;
        std::string stream;
        std::int64_t count;
        bool answer;
        HResult result;  // kSentinel: LastResult left as it was
        std::string data;
    };
    // A count larger than the stream reads what is there but answers false with kOk. A count of
    // zero or less answers false without touching LastResult.
    const Case cases[] = {
        {"the whole stream", "friends.v2k", 12, true, cfb::kOk, "friend bytes"},
        {"fewer bytes than it holds", "friends.v2k", 6, true, cfb::kOk, "friend"},
        {"more bytes than it holds", "friends.v2k", 100, false, cfb::kOk, "friend bytes"},
        {"zero bytes, all present", "zeros", 600, true, cfb::kOk, std::string(600, '\0')},
        {"count 0 of an empty stream", "empty", 0, false, kSentinel, ""},
        {"count 0 of a stream", "friends.v2k", 0, false, kSentinel, ""},
        {"a negative count", "friends.v2k", -1, false, kSentinel, ""},
        {"from an empty stream", "empty", 10, false, cfb::kOk, ""},
        {"the largest signed 32-bit count", "zeros", 0x7FFFFFFF, false, cfb::kOk, std::string(600, '\0')},
    };
    for (const Case& c : cases) {
        IStream stream;
        ASSERT_TRUE(s.OpenStream(s.Storage, c.stream, kModeOpenChild, stream)) << c.name;
        // Set after the open, because OpenStream sets its own result.
        s.LastResult = kSentinel;
        // The output replaces this text rather than adding to it.
        std::string data = "left over";
        EXPECT_EQ(s.ReadStream(stream, data, c.count), c.answer) << c.name;
        EXPECT_EQ(s.LastResult, c.result) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
    }
}

TEST(StructuredStorage, ReadStreamGoesOnFromThePosition) {
    Database db;
    TStructuredStorage s;
    ASSERT_TRUE(s.OpenFile(db.path, kModeOpenDatabase));
    IStream stream;
    ASSERT_TRUE(s.OpenStream(s.Storage, "friends.v2k", kModeOpenChild, stream));
    std::string data;
    // Seven of the 12 bytes: "friend ".
    EXPECT_TRUE(s.ReadStream(stream, data, 7));
    EXPECT_EQ(data, "friend ");
    // Only 5 bytes remain, so the read is short and answers false; the next read finds none.
    EXPECT_FALSE(s.ReadStream(stream, data, 7));
    EXPECT_EQ(data, "bytes");
    EXPECT_FALSE(s.ReadStream(stream, data, 7));
    EXPECT_EQ(data, "");
    // A new open starts at the first byte again.
    ASSERT_TRUE(s.OpenStream(s.Storage, "friends.v2k", kModeOpenChild, stream));
    EXPECT_TRUE(s.ReadStream(stream, data, 12));
    EXPECT_EQ(data, "friend bytes");
}

TEST(StructuredStorage, ReusedReferenceReleasesWhatItHeld) {
    Database db;
    TStructuredStorage s;
    ASSERT_TRUE(s.OpenFile(db.path, kModeOpenDatabase));
    IStream stream;
    ASSERT_TRUE(s.OpenStream(s.Storage, "friends.v2k", kModeOpenChild, stream));
    // The weak pointer expires only when every owner is gone, which shows the object keeps no copy
    // of its own.
    std::weak_ptr<StreamNode> first = stream;
    ASSERT_TRUE(s.OpenStream(s.Storage, "zeros", kModeOpenChild, stream));
    EXPECT_TRUE(first.expired());
    // A failed open empties the reference too.
    std::weak_ptr<StreamNode> second = stream;
    EXPECT_FALSE(s.OpenStream(s.Storage, "missing", kModeOpenChild, stream));
    EXPECT_FALSE(stream);
    EXPECT_TRUE(second.expired());

    IStorage child;
    ASSERT_TRUE(s.OpenSubStorage("Group", kModeOpenChild, s.Storage, child));
    // An IStorage points to a const node, so the weak pointer must point to const too.
    std::weak_ptr<const StorageNode> group = child;
    EXPECT_FALSE(s.OpenSubStorage("missing", kModeOpenChild, s.Storage, child));
    EXPECT_FALSE(child);
    EXPECT_TRUE(group.expired());
}

// The walk of the friend-list reader and the export: one object per storage level, every
// element listed and handled before the next, the stream read whole with the low 32 bits of its
// size as a signed count.
std::vector<std::string> walk(const std::string& path) {
    std::vector<std::string> out;
    // Held in a std::function so the lambda can call itself for each storage level.
    std::function<void(TStructuredStorage&, const std::string&)> level = [&](TStructuredStorage& s,
                                                                             const std::string& prefix) {
        IEnumStatStg e = s.EnumElements();
        TStatStg element;
        // Next answers kOk while it fills an element; any other result ends this level.
        while (s.Next(e, element) == cfb::kOk) {
            const std::string name = prefix + element.name;
            if (element.type == STGTY_STORAGE) {
                // Each storage gets its own object: the child opened from the parent's Storage
                // becomes the new object's Storage.
                TStructuredStorage sub;
                IStorage child;
                sub.OpenSubStorage(element.name, kModeOpenChild, s.Storage, child);
                sub.Storage = child;
                // A storage is listed, then all it holds, before its next sibling.
                out.push_back(name + "/");
                level(sub, name + "/");
            } else if (element.type == STGTY_STREAM) {
                IStream stream;
                std::string data;
                s.OpenStream(s.Storage, element.name, kModeOpenChild, stream);
                // Low 32 bits as a signed count: 5000 stays 5000, but a size of 2 GiB or more
                // turns negative, which ReadStream refuses.
                s.ReadStream(stream, data, static_cast<std::int32_t>(element.cbSize & 0xFFFFFFFF));
                out.push_back(name + "=" + data);
            }
        }
        // Each level ends with its LastResult; after a complete listing the expected lists give 1.
        out.push_back("end " + std::to_string(s.LastResult));
    };
    TStructuredStorage root;
    // If the open fails, nothing is listed.
    if (root.OpenFile(path, kModeOpenDatabase)) level(root, "");
    return out;
}

TEST(StructuredStorage, ListsEveryElementInOrderAndEndsWithFalse) {
    Database db;
    // Shorter names first, then by upper case: EMPTY < GROUP < ZEROS.
    const std::vector<std::string> expected = {
        "empty=",
        "Group/",
        "Group/inner=" + std::string(5000, 'i'),
        "Group/Deeper/",
        "Group/Deeper/leaf=leaf",
        "end 1",
        "end 1",
        "zeros=" + std::string(600, '\0'),
        "friends.v2k=friend bytes",
        "\x05SummaryInformation=summary",
        "end 1",
    };
    // At the root, empty, Group and zeros have 5 letters and are ordered by upper case, then
    // friends.v2k (11) and the 19-character summary name. In Group, inner (5) comes before Deeper
    // (6); Deeper ends first, then Group.
    EXPECT_EQ(walk(db.path), expected);
}

TEST(StructuredStorage, ElementNamesOutsideGb2312StayExact) {
    // Names are UTF-8 in Varnel, not the ANSI code page: nothing becomes a replacement
    // character, so every listed name opens again.
    TempDir dir;
    const std::string path = dir / "names.db";
    // Each name is given as a separate path component, so "a/b" is one name that contains a slash
    // and not a path.
    test::writeFile(path, test::buildCompoundFile({{{"Straße"}, false, "a"},
                                                   {{"😀"}, false, "b"},
                                                   {{std::string("\xED\xA0\x80", 3)}, false, "c"},
                                                   {{"a/b"}, false, "d"}},
                                                  4));
    // By length in UTF-16 code units: the lone surrogate (1), the emoji's pair (2), "a/b" (3).
    const std::vector<std::string> expected = {std::string("\xED\xA0\x80", 3) + "=c", "😀=b", "a/b=d", "Straße=a",
                                               "end 1"};
    EXPECT_EQ(walk(path), expected);
}

TEST(StructuredStorage, DamagedTreeEndsTheListingWithCorruptOnce) {
    TempDir dir;
    std::string bytes = test::buildCompoundFile(
        {{{"a"}, false, "1"}, {{"b"}, false, "2"}, {{"c"}, false, "3"}, {{"Store", "x"}, false, "4"}}, 3);
    std::string original = bytes;
    // Offsets are read from the undamaged copy while the damage is written to bytes.
    test::CfbLayout l(original);
    // The last element in order links back to the top of the root's tree.
    test::putLe32(bytes, l.entry("Store") + test::kEntryRight,
                  test::getLe32(original, l.entryById(0) + test::kEntryChild));
    const std::string path = dir / "loop.db";
    test::writeFile(path, bytes);

    TStructuredStorage s;
    ASSERT_TRUE(s.OpenFile(path, kModeOpenDatabase));
    IEnumStatStg e = s.EnumElements();
    TStatStg element;
    std::vector<std::string> names;
    while (s.Next(e, element) == cfb::kOk) names.push_back(element.name);
    // Each element is listed once before the loop is seen.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "Store"}));
    EXPECT_EQ(s.LastResult, cfb::kDocfileCorrupt);
    EXPECT_NE(s.LastError.find("reached twice"), std::string::npos) << s.LastError;
    EXPECT_NE(s.LastError.find(path), std::string::npos) << s.LastError;
    // After reporting the damage once, further calls only answer kFalse.
    EXPECT_EQ(s.Next(e, element), cfb::kFalse);
    EXPECT_EQ(s.LastResult, cfb::kFalse);
}

TEST(StructuredStorage, DamagedStreamReadsShortOrFails) {
    TempDir dir;
    const std::string big(5000, 'b');
    // Both streams are 5000 bytes, above the mini-stream cutoff, so they sit in regular 512-byte
    // sectors of a version 3 file.
    std::string bytes = test::buildCompoundFile({{{"big"}, false, big}, {{"lost"}, false, std::string(5000, 'l')}}, 3);
    std::string original = bytes;
    test::CfbLayout l(original);
    const std::uint32_t bigStart = test::getLe32(original, l.entry("big") + test::kEntryStart);
    // 0xFFFFFFFF marks a free sector in the FAT. The entry of the chain's fourth sector now says
    // free, so 4 × 512 = 2048 bytes are read before it.
    test::putLe32(bytes, l.fatEntry(l.chainSector(bigStart, 3)), 0xFFFFFFFF);  // four sectors readable
    test::putLe32(bytes, l.entry("lost") + test::kEntryStart, 0x00FFFFFF);     // none readable
    const std::string path = dir / "damaged.db";
    test::writeFile(path, bytes);

    TStructuredStorage s;
    ASSERT_TRUE(s.OpenFile(path, kModeOpenDatabase));
    IStream stream;
    std::string data;
    ASSERT_TRUE(s.OpenStream(s.Storage, "big", kModeOpenChild, stream));
    EXPECT_FALSE(s.ReadStream(stream, data, 5000));
    // A partial read answers false with kFalse and keeps what was read; a read that gets nothing
    // answers kDocfileCorrupt.
    EXPECT_EQ(s.LastResult, cfb::kFalse);
    EXPECT_EQ(data, std::string(2048, 'b'));
    EXPECT_NE(s.LastError.find("only 2048 of 5000 bytes"), std::string::npos) << s.LastError;
    EXPECT_NE(s.LastError.find("free sector"), std::string::npos) << s.LastError;

    ASSERT_TRUE(s.OpenStream(s.Storage, "lost", kModeOpenChild, stream));
    EXPECT_FALSE(s.ReadStream(stream, data, 5000));
    EXPECT_EQ(s.LastResult, cfb::kDocfileCorrupt);
    EXPECT_EQ(data, "");
    EXPECT_NE(s.LastError.find("lost"), std::string::npos) << s.LastError;
}

TEST(StructuredStorage, ListsTheWholeSizeOfVersion4Streams) {
    TempDir dir;
    std::string bytes = test::buildCompoundFile({{{"big"}, false, std::string(5000, 'x')}}, 4);
    std::string original = bytes;
    test::CfbLayout l(original);
    // Sets the high word of the 64-bit size to 2, so the size becomes (2 << 32) + 5000.
    test::putLe32(bytes, l.entry("big") + test::kEntrySize + 4, 2);  // 8 GiB + 5000 bytes claimed
    const std::string path = dir / "v4.db";
    test::writeFile(path, bytes);
    TStructuredStorage s;
    ASSERT_TRUE(s.OpenFile(path, kModeOpenDatabase));
    IEnumStatStg e = s.EnumElements();
    TStatStg element;
    ASSERT_EQ(s.Next(e, element), cfb::kOk);
    // The listed size keeps all 64 bits.
    EXPECT_EQ(element.cbSize, (2ull << 32) + 5000);
    // The count the walks pass is the low 32 bits: 5000; the chain holds 8192 bytes.
    IStream stream;
    std::string data;
    // This overload opens the stream from the element the listing returned.
    ASSERT_TRUE(s.OpenStream(s.Storage, element, kModeOpenChild, stream));
    EXPECT_TRUE(s.ReadStream(stream, data, static_cast<std::int32_t>(element.cbSize & 0xFFFFFFFF)));
    EXPECT_EQ(data, std::string(5000, 'x'));
    // Asking for the whole claimed size gives what the chain holds, without a buffer of 8 GiB.
    ASSERT_TRUE(s.OpenStream(s.Storage, element, kModeOpenChild, stream));
    EXPECT_FALSE(s.ReadStream(stream, data, static_cast<std::int64_t>(element.cbSize)));
    // The stream's two 4096-byte sectors of version 4 hold 8192 bytes; the read returns those and
    // reports kFalse for the rest.
    EXPECT_EQ(data.size(), 8192u);
    EXPECT_EQ(s.LastResult, cfb::kFalse);
}

}  // namespace
}  // namespace varnel

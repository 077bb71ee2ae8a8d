// SPDX-License-Identifier: GPL-3.0-or-later
// The export of databases that lie in no folder (a disk image): read through ExportDatabases.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/ProtectedInputs.h"
#include "export/ExportRun.h"
#include "storage/CompoundFile.h"
#include "support/CfbWriter.h"
#include "support/Fixtures.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// The databases as a disk image would give them: bytes in memory, named "disk.dd!/OICQ/NAME",
// with the image a file of its own that the run must never write.
class ImageDatabases : public ExportDatabases {
public:
    std::map<std::string, std::string> bytes;  // "user.db", "msg.db"
    std::set<std::string> deleted;
    std::string image;  // put in force by protect(); empty: none

    std::string label(const std::string& name) const override { return "disk.dd!/OICQ/" + name; }
    bool exists(const std::string& name) override { return bytes.count(name) > 0; }
    std::shared_ptr<cfb::CompoundFile> open(const std::string& name, bool* wasDeleted, std::string* error) override {
        *wasDeleted = deleted.count(name) > 0;
        cfb::HResult hr = cfb::kOk;
        return cfb::CompoundFile::openBytes(bytes.at(name), label(name), &hr, error);
    }
    void protect(ProtectedInputs& inputs) const override {
        if (!image.empty()) inputs.add(image);
    }
};

std::string database(const std::vector<std::pair<std::string, std::string>>& streams) {
    std::vector<test::CfbElement> elements;
    for (const auto& [path, data] : streams) elements.push_back({{path}, false, data});
    return test::buildCompoundFile(elements);
}

// Every file below a folder with its bytes, by its path from there.
Files filesBelow(const std::string& dir) {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), dir).string()] = test::readFile(entry.path().string());
    return files;
}

const std::string kUser = database({{"info", "user info"}, {"big", std::string(9000, 'u')}});
const std::string kMsg = database({{"info", "msg info"}, {"log", "hello"}});

// The same databases give the same files, whether read from a folder or through the interface;
// the report names each database by its label and says which were deleted.
TEST(ExportDatabases, WritesWhatTheFolderExportWrites) {
    struct Case {
        const char* name;
        bool withMsg;
        std::set<std::string> deleted;
        ExportRun::Layout layout;
    };
    const Case cases[] = {
        {"user.db alone", false, {}, ExportRun::Layout::Flat},
        {"both, tree", true, {}, ExportRun::Layout::Tree},
        {"deleted user.db", true, {"user.db"}, ExportRun::Layout::Flat},
        {"deleted msg.db, tree", true, {"msg.db"}, ExportRun::Layout::Tree},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::makeDirs(dir / "plain/12345");
        test::writeFile(dir / "plain/12345/user.db", kUser);
        if (c.withMsg) test::writeFile(dir / "plain/12345/msg.db", kMsg);
        ExportRun plain(dir / "plain/12345", dir / "want");
        plain.layout = c.layout;
        ASSERT_TRUE(plain.run().complete());

        auto databases = std::make_shared<ImageDatabases>();
        databases->bytes["user.db"] = kUser;
        if (c.withMsg) databases->bytes["msg.db"] = kMsg;
        databases->deleted = c.deleted;
        ExportRun inner(databases, dir / "got/12345");
        inner.layout = c.layout;
        inner.hashFiles = true;
        ASSERT_TRUE(inner.hasUserDb());
        EXPECT_EQ(inner.userDbPath(), "disk.dd!/OICQ/user.db");
        const ExportReport report = inner.run();
        EXPECT_TRUE(report.complete());
        EXPECT_EQ(filesBelow(dir / "got/12345"), filesBelow(dir / "want/12345"));

        std::vector<std::string> labels;
        std::set<std::string> deleted;
        for (const ExportedDatabase& d : report.databases) {
            labels.push_back(d.name + " " + d.label);
            if (d.deleted) deleted.insert(d.name);
        }
        std::vector<std::string> wantLabels{"user.db disk.dd!/OICQ/user.db"};
        if (c.withMsg) wantLabels.push_back("msg.db disk.dd!/OICQ/msg.db");
        EXPECT_EQ(labels, wantLabels);
        EXPECT_EQ(deleted, c.deleted);
        // The files keep the database's own name; the front end names it in the image form.
        for (const ExportedFile& f : report.files) EXPECT_TRUE(f.database == "user.db" || f.database == "msg.db");
    }
}

// What cannot be read is said with the database's label, and a run without user.db does nothing.
TEST(ExportDatabases, NamesTheDatabaseByItsLabel) {
    test::TempDir dir;
    auto databases = std::make_shared<ImageDatabases>();
    EXPECT_FALSE(ExportRun(databases, dir / "none").run().started);
    EXPECT_FALSE(fs::exists(dir / "none"));

    databases->bytes["user.db"] = kUser;
    databases->bytes["msg.db"] = "not a compound file at all, just text that is long enough to be read";
    const ExportReport report = ExportRun(databases, dir / "out").run();
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_NE(report.problems[0].find("disk.dd!/OICQ/msg.db"), std::string::npos) << report.problems[0];
    EXPECT_EQ(filesBelow(dir / "out"), (Files{{"big", std::string(9000, 'u')}, {"info", "user info"}}));
}

// The image is an input: a target or orphans' folder that would be it, or would hold it, is
// refused before anything is written, naming both.
TEST(ExportDatabases, NeverWritesOverTheImage) {
    struct Case {
        const char* name;
        std::string image;   // relative to the temporary folder
        std::string target;  // the same
        bool recover;
    };
    const Case cases[] = {
        {"the target is the image", "out/12345", "out/12345", false},
        {"the target holds the image", "out/12345/disk.dd", "out/12345", false},
        {"the orphans' folder is the image", "out/12345.orphans", "out/12345", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::makeDirs(fs::path(dir / c.image).parent_path().string());
        test::writeFile(dir / c.image, "the image's bytes");
        auto databases = std::make_shared<ImageDatabases>();
        databases->bytes["user.db"] = kUser;
        databases->image = dir / c.image;
        ExportRun run(databases, dir / c.target);
        run.recoverOrphans = c.recover;
        const ExportReport report = run.run();
        EXPECT_TRUE(report.inputRefused);
        EXPECT_NE(report.writeError.find(dir / c.image), std::string::npos) << report.writeError;
        EXPECT_EQ(report.streamsWritten, 0u);
        EXPECT_EQ(test::readFile(dir / c.image), "the image's bytes");
        EXPECT_EQ(filesBelow(dir.path()), (Files{{c.image, "the image's bytes"}}));
    }
}

}  // namespace
}  // namespace varnel

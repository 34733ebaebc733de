// The version store: records and documents under checked paths only, newest
// first, written whole or not at all.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "CWebVersions.h"
#include "WebTestUtil.h"

using cemi::CWebVersions;
using cemi::VersionRecord;

namespace {

VersionRecord record(const std::string& kind, const std::string& what = "config") {
  return {"", "", kind, what, "site-1", "Office", "192.168.1.10", "3671", "1.3.0", ""};
}

/// Every file name under `dir`, recursively, relative to it.
std::vector<std::string> allFiles(const std::string& dir, const std::string& prefix = "") {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    ::stat((dir + "/" + name).c_str(), &st);
    if (S_ISDIR(st.st_mode)) {
      for (const std::string& inner : allFiles(dir + "/" + name, prefix + name + "/")) names.push_back(inner);
    } else {
      names.push_back(prefix + name);
    }
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(CWebVersions, KeepsListsAndLoadsVersionsNewestFirst) {
  qvwebtest::ScratchDir dir;
  CWebVersions store(dir.path() + "/data");
  VersionRecord first, second;
  std::string error;
  ASSERT_TRUE(store.save(record("read"), "<gateway>1</gateway>", &first, &error)) << error;
  ASSERT_TRUE(store.save(record("not written"), "<gateway>2</gateway>", &second, &error)) << error;
  EXPECT_TRUE(cemi::isVersionId(first.id));
  EXPECT_LT(first.id, second.id) << "ids sort in time order, also within one millisecond";

  const auto list = store.list("site-1", "192.168.1.10", "3671");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, second.id);
  EXPECT_EQ(list[0].kind, "not written");
  VersionRecord loaded;
  std::string xml;
  ASSERT_TRUE(store.load("site-1", "192.168.1.10", "3671", first.id, &loaded, &xml));
  EXPECT_EQ(xml, "<gateway>1</gateway>");
  EXPECT_EQ(loaded.name, "Office");
  EXPECT_EQ(store.newest("site-1", "192.168.1.10", "3671", "read", "config")->id, first.id);
  EXPECT_FALSE(store.newest("site-1", "192.168.1.10", "3671", "read", "route"));
  ASSERT_EQ(store.gateways("site-1").size(), 1u);

  // Every file is where its checked parts say, and no temporary file is left.
  EXPECT_EQ(allFiles(dir.path() + "/data"),
            (std::vector<std::string>{"site-1/192.168.1.10_3671/" + first.id + ".json",
                                      "site-1/192.168.1.10_3671/" + first.id + ".xml",
                                      "site-1/192.168.1.10_3671/" + second.id + ".json",
                                      "site-1/192.168.1.10_3671/" + second.id + ".xml"}));
}

TEST(CWebVersions, PathsAreBuiltFromCheckedPartsOnly) {
  qvwebtest::ScratchDir dir;
  CWebVersions store(dir.path() + "/data");
  std::string error;
  VersionRecord badSite = record("read");
  badSite.site = "../../etc";
  VersionRecord badIp = record("read");
  badIp.ip = "../192.168.1.10";
  VersionRecord badPort = record("read");
  badPort.port = "3671/../../x";
  for (const VersionRecord& bad : {badSite, badIp, badPort}) {
    EXPECT_FALSE(store.save(bad, "<x/>", nullptr, &error));
  }
  EXPECT_TRUE(allFiles(dir.path()).empty());
  VersionRecord leading = record("read");
  leading.ip = "192.168.001.010";  // not a dotted address in canonical form: refused by inet_pton
  VersionRecord saved;
  EXPECT_FALSE(store.save(leading, "<x/>", &saved, &error));
  VersionRecord found;
  std::string xml;
  EXPECT_FALSE(store.load("site-1", "192.168.1.10", "3671", "../../../etc/passwd", &found, &xml));
  EXPECT_FALSE(store.load("site-1", "192.168.1.10", "3671", "20260101-000000-000-000/../x", &found, &xml));
  EXPECT_TRUE(store.list("..", "192.168.1.10", "3671").empty());
}

TEST(CWebVersions, AVersionWithoutItsRecordOrWithAStrayTemporaryFileIsNotListed) {
  qvwebtest::ScratchDir dir;
  CWebVersions store(dir.path());
  VersionRecord saved;
  std::string error;
  ASSERT_TRUE(store.save(record("written"), "<a/>", &saved, &error));
  const std::string folder = dir.path() + "/site-1/192.168.1.10_3671/";
  // What a crash between the two renames, or inside a write, leaves behind.
  std::ofstream(folder + "20990101-000000-000-000.xml") << "<half";
  std::ofstream(folder + "20990101-000000-000-001.json.tmp-ab12cd") << "{\"id\":";
  const auto list = store.list("site-1", "192.168.1.10", "3671");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, saved.id);
}

TEST(CWebVersions, AtomicWriteReplacesWholeOrLeavesTheOldFile) {
  qvwebtest::ScratchDir dir;
  const std::string path = dir.path() + "/file.xml";
  std::string error;
  ASSERT_TRUE(cemi::writeFileAtomically(path, "old", &error)) << error;
  ASSERT_TRUE(cemi::writeFileAtomically(path, "new content", &error)) << error;
  EXPECT_EQ(qvwebtest::readFile(path), "new content");
  // A rename that cannot happen (the target is a folder that holds a file):
  // an error, the folder untouched and no temporary file left.
  const std::string folder = dir.path() + "/taken";
  ::mkdir(folder.c_str(), 0700);
  std::ofstream(folder + "/keep") << "kept";
  EXPECT_FALSE(cemi::writeFileAtomically(folder, "data", &error));
  EXPECT_NE(error.find("cannot"), std::string::npos);
  EXPECT_EQ(qvwebtest::readFile(folder + "/keep"), "kept");
  EXPECT_EQ(allFiles(dir.path()), (std::vector<std::string>{"file.xml", "taken/keep"}));
}

TEST(CWebVersions, ConcurrentSavesGetDistinctIdsAndNoneIsLost) {
  qvwebtest::ScratchDir dir;
  CWebVersions store(dir.path());
  constexpr int kThreads = 8;
  constexpr int kSaves = 25;
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, &ids, t] {
      for (int i = 0; i < kSaves; ++i) {
        std::string error;
        VersionRecord saved;
        EXPECT_TRUE(store.save(record("read"), "<g n=\"" + std::to_string(t * kSaves + i) + "\"/>", &saved, &error))
            << error;
        ids[t].push_back(saved.id);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::string> distinct;
  for (const auto& list : ids) {
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end())) << "one thread's ids grow";
    distinct.insert(list.begin(), list.end());
  }
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kSaves));
  EXPECT_EQ(store.list("site-1", "192.168.1.10", "3671").size(), static_cast<std::size_t>(kThreads * kSaves));
}

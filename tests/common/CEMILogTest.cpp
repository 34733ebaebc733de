#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "CEMILog.h"
#include "CEMIText.h"

namespace {

TEST(CEMIText, LogSafeReplacesControlCharacters) {
  EXPECT_EQ(cemi::logSafe("a\nb\rc\x01\x7f" "d"), "a b c  d");
  EXPECT_EQ(cemi::logSafe("plain text"), "plain text");
}

TEST(CEMIText, XmlEscape) {
  struct Row { std::string in, out; };
  const std::vector<Row> rows = {
      {"Kitchen", "Kitchen"},
      {"a&b<c>\"d\"", "a&amp;b&lt;c&gt;&quot;d&quot;"},
      {std::string("x\x01y\tz\n", 6), "x y\tz\n"},
      {"K\xfc" "che", "K\xfc" "che"},
      {"", ""},
      {"<a>", "&lt;a&gt;"},
      {std::string("\0&\0", 3), " &amp; "},
  };
  for (const auto& r : rows) EXPECT_EQ(cemi::xmlEscape(r.in), r.out) << r.in;
}

TEST(CEMILog, ThresholdFileAndWholeLines) {
  char dir[] = "/tmp/qvlogXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/cemi.log";
  auto& log = cemi::CEMILog::instance();
  ASSERT_TRUE(log.open(path));
  log.setLevel(5);
  QV_LOG(cemi::LOG_WARNING) << "kept " << 1;
  QV_LOG(cemi::LOG_NOTICE) << "dropped";
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) QV_LOG(cemi::LOG_ERROR) << std::string(300, 'x');
    });
  for (auto& th : threads) th.join();
  log.close();
  log.setLevel(2);

  std::ifstream in(path);
  std::string line;
  int kept = 0, dropped = 0, long_lines = 0;
  while (std::getline(in, line)) {
    if (line.find("[warning] kept 1") != std::string::npos) ++kept;
    if (line.find("dropped") != std::string::npos) ++dropped;
    if (line.find("[error] ") != std::string::npos) {
      EXPECT_EQ(line.substr(line.find("] ") + 2), std::string(300, 'x'));
      ++long_lines;
    }
  }
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(long_lines, 800);
  unlink(path.c_str());
  rmdir(dir);
}

TEST(CEMILog, RefusesSymbolicLink) {
  char dir[] = "/tmp/qvlogXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string target = std::string(dir) + "/target";
  const std::string link = std::string(dir) + "/cemi.log";
  { std::ofstream(target) << ""; }
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(cemi::CEMILog::instance().open(link));
  cemi::CEMILog::instance().close();
  unlink(link.c_str());
  unlink(target.c_str());
  rmdir(dir);
}

}  // namespace

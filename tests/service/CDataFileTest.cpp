#include "CDataFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "TestFiles.h"

namespace {

using cemi::CDataFile;

using qvtest::readFile;
using qvtest::TempDir;

TEST(CDataFile, ReadsSectionsKeysAndComments) {
  TempDir dir;
  const std::string text =
      "top = level\n"
      "; leading comment\n"
      "[config]\n"
      "  OrvelWebPort = 4000 ; the port\n"
      "OrvelWebIP: 10.0.0.1 # colon works too\n"
      "\tEmpty =   \n"
      "Text = not a number\n"
      "[ Spaced ]\n"
      "a=1\n"
      "[Tail]extra\n"
      "b=2\n"
      "[CONFIG]\n"
      "OrvelWebPort=4001\n"
      "=dropped ; kept for the next key\n"
      "Next=x\n";
  const CDataFile ini(dir.write("Orvel.ini", text));
  ASSERT_TRUE(ini.isLoaded());
  EXPECT_FALSE(ini.isDirty());

  EXPECT_EQ(ini.getValue("top", ""), "level");
  // The section line in lower case and a second header of the same name both
  // land in one section; the later value of a key wins.
  EXPECT_EQ(ini.getInt("OrvelWebPort", "CONFIG", 0), 4001);
  EXPECT_EQ(ini.getString("orvelwebip", "Config", "none"), "10.0.0.1");
  EXPECT_EQ(ini.getString("Empty", "CONFIG", "fallback"), "fallback");
  EXPECT_EQ(ini.getInt("Empty", "CONFIG", 7), 7);
  EXPECT_EQ(ini.getInt("Text", "CONFIG", 7), 0);
  EXPECT_EQ(ini.getInt("Missing", "CONFIG", 7), 7);
  EXPECT_EQ(ini.getValue("Missing", "NoSection"), "");

  EXPECT_EQ(ini.getValue("a", "Spaced"), "");
  EXPECT_EQ(ini.getValue("a", " Spaced "), "1");
  EXPECT_EQ(ini.getValue("b", "Tailextra"), "2");

  const auto* config = ini.findSection("CONFIG");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->comment, "; leading comment");
  EXPECT_EQ(ini.findKey("OrvelWebIP", "CONFIG")->comment, "# colon works too");
  EXPECT_EQ(ini.findKey("Next", "CONFIG")->comment, "; kept for the next key");
  EXPECT_EQ(ini.findKey("", "CONFIG"), nullptr);
}

TEST(CDataFile, MissingFileDirectoryAndFifoAreNotLoaded) {
  TempDir dir;
  const CDataFile missing(dir.file("none.ini"));
  EXPECT_FALSE(missing.isLoaded());
  EXPECT_EQ(missing.getInt("OrvelServerPort", "CONFIG", 3011), 3011);

  ASSERT_EQ(::mkdir(dir.file("Orvel.ini").c_str(), 0755), 0);
  const CDataFile directory(dir.file("Orvel.ini"));
  EXPECT_FALSE(directory.isLoaded());

  ASSERT_EQ(::mkfifo(dir.file("fifo.ini").c_str(), 0644), 0);
  const CDataFile fifo(dir.file("fifo.ini"));  // must neither block nor load
  EXPECT_FALSE(fifo.isLoaded());
}

TEST(CDataFile, LongLineEndsLoadingAfter511Characters) {
  TempDir dir;
  struct Case {
    std::size_t valueLength;
    bool laterKeyRead;
  };
  // "k=" plus the value: 511 characters in all still fit one line.
  for (const Case& c : {Case{509, true}, Case{510, false}, Case{5000, false}}) {
    SCOPED_TRACE(c.valueLength);
    const std::string value(c.valueLength, 'v');
    const CDataFile ini(dir.write("long.ini", "[CONFIG]\nk=" + value + "\nlater=1\n"));
    EXPECT_TRUE(ini.isLoaded());
    EXPECT_EQ(ini.getValue("k", "CONFIG"), value.substr(0, 509));
    EXPECT_EQ(ini.getValue("later", "CONFIG").empty(), !c.laterKeyRead);
  }
}

TEST(CDataFile, OddLinesAreHandled) {
  TempDir dir;
  std::string text = "[CONFIG\nx=1\n[\ny=2\nlonely\n[CONFIG]\nz";
  text += '\0';
  text += "hidden=3\nw=4\r\n";
  const CDataFile ini(dir.write("odd.ini", text));
  ASSERT_TRUE(ini.isLoaded());
  EXPECT_EQ(ini.getValue("x", "CONFIG"), "1");  // a header without ']' still opens its section
  EXPECT_EQ(ini.getValue("y", ""), "2");        // "[" alone is the unnamed section
  ASSERT_NE(ini.findKey("lonely", ""), nullptr);  // a line without '=' is all key
  EXPECT_EQ(ini.getValue("lonely", ""), "");
  ASSERT_NE(ini.findKey("z", "CONFIG"), nullptr);  // a NUL byte ends the line
  EXPECT_EQ(ini.getValue("w", "CONFIG"), "4");     // CR LF line ends
}

TEST(CDataFile, DestroyingALoadedFileNeverRewritesIt) {
  TempDir dir;
  const std::string text = "; c\n[CONFIG]\n  A = 1   ; x\n";
  const std::string path = dir.write("Orvel.ini", text);
  { const CDataFile ini(path); }
  EXPECT_EQ(readFile(path), text);
}

TEST(CDataFile, SetValueSaveAndReload) {
  TempDir dir;
  const std::string path = dir.file("new.ini");
  {
    CDataFile ini(path);
    EXPECT_FALSE(ini.isLoaded());
    EXPECT_TRUE(ini.setValue("root", "r", "", ""));
    EXPECT_TRUE(ini.createSection("CONFIG", ";head"));
    EXPECT_FALSE(ini.createSection("config", ""));
    EXPECT_TRUE(ini.setValue("OrvelWebPort", "4000", ";p", "CONFIG"));
    EXPECT_TRUE(ini.setValue("orvelwebport", "4001", "", "config"));  // replaces
    EXPECT_TRUE(ini.setValue("k", "v", "", "Other"));                 // creates the section
    ini.flags = 0;
    EXPECT_FALSE(ini.setValue("k", "v", "", "Absent"));
    EXPECT_FALSE(ini.setValue("newkey", "v", "", "CONFIG"));
    EXPECT_TRUE(ini.setValue("k", "w", "", "Other"));  // existing keys need no flag
    EXPECT_TRUE(ini.isDirty());
  }  // the destructor saves
  EXPECT_EQ(readFile(path), "root=r\n;head\n[CONFIG]\nOrvelWebPort=4001\n[Other]\nk=w\n");
  const CDataFile again(path);
  EXPECT_EQ(again.getInt("OrvelWebPort", "CONFIG", 0), 4001);
  EXPECT_EQ(again.getValue("k", "other"), "w");
}

TEST(CDataFile, SaveFailsWithoutWritablePath) {
  CDataFile unnamed("");
  EXPECT_FALSE(unnamed.save());
  CDataFile unwritable("/nonexistent-dir/x.ini");
  EXPECT_FALSE(unwritable.save());
}

}  // namespace

// The test helpers where a fault would quietly weaken the tests that use
// them: a mistyped hex row, a lost exit status, a connection end taken for a
// time-out.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <stdexcept>
#include <thread>

#include "TestData.h"
#include "TestFiles.h"
#include "TestLoopback.h"
#include "TestProcess.h"

namespace qvtest {
namespace {

using namespace std::chrono_literals;

TEST(TestData, HexRoundTripsAndRejectsTypos) {
  EXPECT_EQ(fromHex("0A 0b\n0C"), (Bytes{0x0A, 0x0B, 0x0C}));
  EXPECT_EQ(toHex(fromHex("00ff10")), "00 FF 10");
  EXPECT_EQ(toHex(Bytes{}), "");
  EXPECT_THROW(fromHex("0G"), std::invalid_argument);
  EXPECT_THROW(fromHex("0A 1"), std::invalid_argument);
  EXPECT_EQ(cat({{1}, {}, {2, 3}}), (Bytes{1, 2, 3}));
  EXPECT_EQ(lines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
}

TEST(TestFiles, TempDirGoesWithItsFiles) {
  std::string path;
  {
    TempDir dir("qv-support");
    path = dir.path();
    EXPECT_EQ(readFile(dir.write("a.txt", "text")), "text");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.txt"});
  }
  EXPECT_EQ(readFile(path + "/a.txt"), "");
  EXPECT_FALSE(TempDir("qv-support").path().empty());
}

TEST(ChildProcess, KeepsTheExitStatusUntilCollected) {
  TempDir dir("qv-support");
  ChildProcess child;
  ASSERT_TRUE(child.start({"/bin/sh", "-c", "echo out; echo \"$QV_SUPPORT\" >&2; exit 3"}, dir.file("out.txt"),
                          {"QV_SUPPORT=env"}));
  EXPECT_FALSE(child.start({"/bin/true"}, dir.file("other.txt")));  // one child at a time
  while (child.running()) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(child.started());
  const int status = child.waitExit(5s);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_FALSE(child.started());
  EXPECT_EQ(readFile(dir.file("out.txt")), "out\nenv\n");

  ASSERT_TRUE(child.start({"/bin/sleep", "30"}, dir.file("sleep.txt")));
  EXPECT_EQ(child.waitExit(50ms), -1);
  child.stop();
  EXPECT_FALSE(child.started());
}

TEST(RunProcess, FeedsInputAndKillsAtTheLimit) {
  const ProcessResult cat = runProcess({"/bin/cat"}, "in\n");
  EXPECT_EQ(cat.exitCode, 0);
  EXPECT_EQ(cat.out, "in\n");
  const ProcessResult slow = runProcess({"/bin/sleep", "30"}, {}, 100ms);
  EXPECT_TRUE(slow.timedOut);
}

TEST(Loopback, ClientSeesTheReplyAndTheEnd) {
  LoopbackListener listener;
  EXPECT_FALSE(LoopbackClient(unusedPort()).connected());
  LoopbackClient client(listener.port());
  ASSERT_TRUE(client.connected());
  cemi::CEMIDescriptor peer = listener.accept(5s);
  ASSERT_TRUE(peer.valid());
  bool closed = true;
  EXPECT_EQ(client.readAll(50ms, &closed), "");
  EXPECT_FALSE(closed);  // silence is a time-out, not an end
  ASSERT_EQ(::send(peer.get(), "reply", 5, MSG_NOSIGNAL), 5);
  peer.reset();
  EXPECT_EQ(client.readAll(5s, &closed), "reply");
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace qvtest

// The reply side of a front-end connection: what the client receives, and
// when, as the reply is written through the stream.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>

#include "CEMIConnection.h"

namespace cemi {
namespace {

class CEMIConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Room for the whole reply, so that no write waits for the reader.
    const int size = 1 << 20;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    connection = std::make_unique<CEMIConnection>(CEMIDescriptor(fds[0]), sockaddr_in{}, std::chrono::seconds(5));
    client = fds[1];
  }
  void TearDown() override { ::close(client); }

  /// What has arrived at the client so far, without waiting.
  std::string arrived() {
    std::string all;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
  }

  std::unique_ptr<CEMIConnection> connection;
  int client = -1;
};

/// The reply's bytes: lines of a report, each different.
std::string reply(std::size_t size) {
  std::string text;
  for (std::size_t line = 0; text.size() < size; ++line) text += "<item id=\"" + std::to_string(line) + "\" />\n";
  text.resize(size);
  return text;
}

TEST_F(CEMIConnectionTest, AReportUpToTheBufferLimitLeavesInOnePieceAndALongerOneInPiecesOfIt) {
  std::ostream out(connection.get());
  const std::string text = reply(200000);
  // Written as a report is: many short pieces.
  std::size_t at = 0;
  const auto write = [&](std::size_t upTo) {
    for (; at < upTo; at += 37) out.write(text.data() + at, static_cast<std::streamsize>(std::min<std::size_t>(37, upTo - at)));
    at = upTo;
  };
  write(CEMIConnection::kWriteBufferLimit - 1);
  EXPECT_EQ(arrived(), "") << "a reply under the limit waits for its end";
  write(text.size());
  const std::string early = arrived();
  EXPECT_EQ(early.size() % CEMIConnection::kWriteBufferLimit, 0u);
  EXPECT_GE(early.size(), CEMIConnection::kWriteBufferLimit);
  out.flush();
  EXPECT_EQ(early + arrived(), text);
}

TEST_F(CEMIConnectionTest, ALineFlushedLeavesAtOnceAndTheNextReplyStillArrivesWhole) {
  std::ostream out(connection.get());
  out << "OK - Download time: 2006-03-01 12:00:05\n";
  out.flush();
  EXPECT_EQ(arrived(), "OK - Download time: 2006-03-01 12:00:05\n");
  const std::string text = reply(100000);
  out << text;
  out.flush();
  EXPECT_EQ(arrived(), text);
}

}  // namespace
}  // namespace cemi

// qvweb's HTTP side in-process on a loopback port chosen at run time: the
// security rules every request passes, the status codes of the JSON
// endpoints, and the page's own files.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <regex>
#include <thread>

#include "CWebAssets.h"
#include "CWebServer.h"
#include "WebTestUtil.h"

using cemi::Json;

namespace {

/// A port on 127.0.0.1 that nothing listens on (bound, then closed).
std::uint16_t closedPort() { return qvtest::unusedPort(); }

class WebServer : public ::testing::Test {
 protected:
  void start(std::size_t maxBody = 1u << 20, std::vector<cemi::CEMINetwork> allowed = {{0x7F000000u, 0xFF000000u}}) {
    cemi::WebSettings settings;
    settings.listenPort = 0;
    settings.dataDir = dir_.path() + "/data";
    settings.sites = {{"site-1", {"127.0.0.1", closedPort()}}};
    settings.allowed = std::move(allowed);
    settings.maxBodyBytes = maxBody;
    settings.connectTimeoutMs = 2000;
    server_ = std::make_unique<cemi::CWebServer>(settings);
    std::string error;
    ASSERT_TRUE(server_->bind(&error)) << error;
    thread_ = std::thread([this] { server_->run(); });
    origin_ = "http://127.0.0.1:" + std::to_string(server_->port());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    client_->set_read_timeout(30, 0);
  }

  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Result post(const std::string& path, const Json& body, const std::string& origin = "use-own",
                       const std::string& type = "application/json") {
    httplib::Headers headers;
    if (origin == "use-own") {
      headers.emplace("Origin", origin_);
    } else if (!origin.empty()) {
      headers.emplace("Origin", origin);
    }
    return client_->Post(path.c_str(), headers, body.dump(), type.c_str());
  }

  static Json json(const httplib::Result& r) { return Json::parse(r->body, nullptr, false); }

  qvtest::TempDir dir_;
  std::unique_ptr<cemi::CWebServer> server_;
  std::thread thread_;
  std::unique_ptr<httplib::Client> client_;
  std::string origin_;
};

}  // namespace

TEST_F(WebServer, ServesThePageWithAStrictPolicy) {
  start();
  auto page = client_->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), cemi::kContentSecurityPolicy);
  EXPECT_NE(std::string(cemi::kContentSecurityPolicy).find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_NE(page->body.find("<script type=\"module\" src=\"/static/app.js\">"), std::string::npos);
  for (const char* file : {"app.js", "api.js", "table.js", "week.js", "style.css"}) {
    auto r = client_->Get((std::string("/static/") + file).c_str());
    ASSERT_TRUE(r) << file;
    EXPECT_EQ(r->status, 200) << file;
    EXPECT_EQ(r->get_header_value("Content-Security-Policy"), cemi::kContentSecurityPolicy) << file;
  }
  EXPECT_EQ(client_->Get("/static/../CMakeLists.txt")->status, 404);
  EXPECT_EQ(client_->Get("/static/missing.js")->status, 404);
}

TEST(WebServerStop, AStopThatComesBeforeOrWhileTheServerStartsIsNotLost) {
  // A SIGTERM right after start-up reaches stop() before the listening loop
  // has begun; the server must still end.
  qvtest::TempDir dir;
  cemi::WebSettings settings;
  settings.listenPort = 0;
  settings.dataDir = dir.path() + "/data";
  for (const bool stopFirst : {true, false}) {
    for (int round = 0; round < 20; ++round) {
      cemi::CWebServer server(settings);
      std::string error;
      ASSERT_TRUE(server.bind(&error)) << error;
      if (stopFirst) server.stop();
      std::promise<void> ended;
      std::future<void> done = ended.get_future();
      std::thread runner([&] {
        server.run();
        ended.set_value();
      });
      if (!stopFirst) server.stop();
      const bool returned = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
      EXPECT_TRUE(returned) << (stopFirst ? "stop before run" : "stop while run starts") << ", round " << round;
      while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) server.stop();  // unstick
      runner.join();
      if (!returned) return;
    }
  }
}

TEST(WebAssets, ThePageLoadsNothingFromOutsideAndNeverWritesHtml) {
  // Names and labels from gateways reach the page only as text: no file of
  // the page builds markup from strings, and none names another host.
  const std::regex markup(R"(innerHTML|outerHTML|insertAdjacentHTML|document\.write|eval\(|new Function)");
  const std::regex external(R"(https?:|//[a-z0-9.-]+\.[a-z]{2,}/)");
  for (const char* file : {"index.html", "app.js", "api.js", "table.js", "week.js", "style.css"}) {
    const cemi::WebAsset* asset = cemi::findAsset(file);
    ASSERT_NE(asset, nullptr) << file;
    std::string text(reinterpret_cast<const char*>(asset->data), asset->size);
    // The SVG namespace names no place to load from.
    for (std::size_t at; (at = text.find("http://www.w3.org/2000/svg")) != std::string::npos;) text.erase(at, 26);
    EXPECT_FALSE(std::regex_search(text, markup)) << file;
    EXPECT_FALSE(std::regex_search(text, external)) << file;
  }
}

TEST_F(WebServer, RequestsThatChangeSomethingNeedJsonAndTheirOwnOrigin) {
  start();
  const Json body = {{"site", "nowhere"}};
  struct Case {
    const char* name;
    std::string origin;
    std::string type;
    int status;
  } cases[] = {
      {"no Origin", "", "application/json", 403},
      {"another site's Origin", "http://evil.example", "application/json", 403},
      {"same host, other port", "http://127.0.0.1:1", "application/json", 403},
      {"a form's body", "use-own", "application/x-www-form-urlencoded", 415},
      {"plain text", "use-own", "text/plain", 415},
      {"own Origin and JSON", "use-own", "application/json", 400},  // passes the guard; the site is unknown
  };
  for (const Case& c : cases) {
    auto r = post("/api/search", body, c.origin, c.type);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_TRUE(json(r).contains("error")) << c.name;
  }
  EXPECT_EQ(json(post("/api/search", body, "http://evil.example"))["error"], "Cross-origin request refused.");
  auto put = client_->Put("/api/write", {{"Origin", origin_}}, "{}", "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 405);
}

TEST_F(WebServer, AForeignHostNameIsRefusedAgainstDnsRebinding) {
  start();
  httplib::Headers headers = {{"Host", "attacker.example:" + std::to_string(server_->port())}};
  auto r = client_->Get("/api/sites", headers);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  headers = {{"Host", "localhost:" + std::to_string(server_->port())}};
  EXPECT_EQ(client_->Get("/api/sites", headers)->status, 200);
}

TEST_F(WebServer, PeersOutsideTheAllowListAreRefused) {
  start(1u << 20, {{0x0A000000u, 0xFF000000u}});  // 10.0.0.0/8 only
  auto r = client_->Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_NE(json(r)["error"].get<std::string>().find("--allow"), std::string::npos);
}

TEST_F(WebServer, BodiesAreCappedWithAClearMessage) {
  start(4096);
  const Json big = {{"site", "site-1"}, {"data", std::string(8192, 'A')}};
  auto r = post("/api/upload", big);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_NE(json(r)["error"].get<std::string>().find("refused"), std::string::npos) << r->body;
}

TEST_F(WebServer, EndpointsAnswerWithTheirStatusCodes) {
  start();
  EXPECT_EQ(json(client_->Get("/api/sites"))["sites"][0]["name"], "site-1");
  EXPECT_EQ(client_->Get("/api/schema")->status, 200);
  EXPECT_EQ(post("/api/read", {{"site", "nope"}, {"what", "config"}})->status, 400);
  EXPECT_EQ(post("/api/read", {{"site", "site-1"}, {"what", "everything"}})->status, 400);
  EXPECT_EQ(post("/api/read", {{"site", "site-1"}, {"what", "config"}, {"name", "a"}, {"ip", "1.2.3"}, {"port", "1"}})
                ->status,
            400);
  auto notJson = client_->Post("/api/check", {{"Origin", origin_}}, "{not json", "application/json");
  EXPECT_EQ(notJson->status, 400);
  EXPECT_EQ(client_->Get("/api/versions?site=site-1&ip=192.168.1.10&port=99999")->status, 400);
  EXPECT_EQ(client_->Get("/api/version?site=site-1&ip=192.168.1.10&port=3671&id=../../x")->status, 400);
  EXPECT_EQ(client_->Get("/api/version?site=site-1&ip=192.168.1.10&port=3671&id=20260101-000000-000-000")->status,
            404);
  EXPECT_EQ(json(client_->Get("/api/versions?site=site-1&ip=192.168.1.10&port=3671"))["versions"], Json::array());

  // Checking: the sample passes; a bad cell is named.
  Json model = qvwebtest::sampleModel();
  auto ok = post("/api/check", {{"site", "site-1"}, {"what", "config"}, {"document", model}});
  EXPECT_EQ(json(ok)["ok"], true) << ok->body;
  model["sections"]["schedules"][1]["time"] = "7 am";
  const Json bad = json(post("/api/check", {{"site", "site-1"}, {"what", "config"}, {"document", model}}));
  EXPECT_EQ(bad["ok"], false);
  EXPECT_EQ(bad["issues"][0], Json({{"section", "schedules"}, {"row", 1}, {"field", "time"}, {"message", "a time of day, HH:MM"}}));

  // Uploading: a broken file is refused with its place; a good one is read.
  auto broken = post("/api/upload", {{"data", "PGE+CjxiPjwvYT4K"}});  // "<a>\n<b></a>\n"
  EXPECT_EQ(broken->status, 422);
  EXPECT_EQ(json(broken)["line"], 2);
  EXPECT_NE(json(broken)["error"].get<std::string>().find("line 2, column"), std::string::npos) << broken->body;
  EXPECT_EQ(post("/api/upload", {{"data", "@@@"}})->status, 400);
}

TEST_F(WebServer, AnInvalidDocumentIsNeverSent) {
  start();
  Json model = qvwebtest::sampleModel();
  model["sections"]["events"][0]["value"] = "7";
  auto r = post("/api/write", {{"site", "site-1"}, {"what", "config"}, {"document", model}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 422);
  EXPECT_EQ(json(r)["issues"][0]["field"], "value");
  EXPECT_TRUE(json(client_->Get("/api/versions?site=site-1&ip=192.168.1.10&port=3671"))["versions"].empty())
      << "nothing was sent, so nothing is kept";
}

TEST_F(WebServer, AServiceThatCannotBeReachedIsNamedAndTheEditIsKept) {
  start();
  auto search = post("/api/search", {{"site", "site-1"}});
  ASSERT_TRUE(search);
  EXPECT_EQ(search->status, 503);
  EXPECT_TRUE(std::regex_search(json(search)["error"].get<std::string>(),
                                std::regex(R"(The service at 127\.0\.0\.1:[0-9]+ cannot be reached: .*Is qveibnetipd running\?)")))
      << search->body;

  Json model = qvwebtest::sampleModel();
  model["sections"]["objects"][2]["label"] = "Blinds";
  auto write = post("/api/write", {{"site", "site-1"}, {"what", "config"}, {"document", model}});
  ASSERT_TRUE(write);
  EXPECT_EQ(write->status, 503);
  const Json kept = json(write)["versions"];
  ASSERT_EQ(kept.size(), 1u) << write->body;
  EXPECT_EQ(kept[0]["kind"], "not written");
  auto version = client_->Get(("/api/version?site=site-1&ip=192.168.1.10&port=3671&id=" +
                               kept[0]["id"].get<std::string>()).c_str());
  EXPECT_EQ(json(version)["document"]["sections"]["objects"][2]["label"], "Blinds");
  auto file = client_->Get(("/api/version.xml?site=site-1&ip=192.168.1.10&port=3671&id=" +
                            kept[0]["id"].get<std::string>()).c_str());
  EXPECT_EQ(file->get_header_value("Content-Disposition"),
            "attachment; filename=\"192.168.1.10_3671-" + kept[0]["id"].get<std::string>() + "-config-not-written.xml\"");
  EXPECT_NE(file->body.find("label=\"Blinds\""), std::string::npos);
}

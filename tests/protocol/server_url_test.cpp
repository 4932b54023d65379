#include "core/protocol/server_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/protocol/url_parts.h"

namespace corvane {
namespace {

TEST(ServerURLTest, ValidateNormalizesAcceptableServers) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {" HTTPS://Example.test/api?x=1 ", "https://Example.test"},
      {"http://localhost:3000/", "http://localhost:3000"},
      {"https://user:secret@example.test:8443/path#frag", "https://example.test:8443"},
      {"https://example.test:443", "https://example.test:443"},
      {"http://[::1]:8787/x", "http://[::1]:8787"},
      {"http://dev.localhost", "http://dev.localhost"},
      {"http://example.test", std::nullopt},
      {"http://localhost.example.test", std::nullopt},
      {"http://10.0.0.1:8787", std::nullopt},
      {"ftp://example.test", std::nullopt},
      {"example.test", std::nullopt},
      {"https://", std::nullopt},
      {"https://exa mple.test", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(ServerURL::validate(input), expected) << input;
}

TEST(ServerURLTest, LoopbackHosts) {
  for (const char* host :
       {"localhost", "LOCALHOST", "app.localhost", "127.0.0.1", "127.0.0.2", "::1", "[::1]"}) {
    EXPECT_TRUE(ServerURL::isLoopback(host)) << host;
  }
  for (const char* host : {"localhost.example.test", "10.0.0.1", "128.0.0.1", "::2", "",
                           "mylocalhost", "example.test"}) {
    EXPECT_FALSE(ServerURL::isLoopback(host)) << host;
  }
}

TEST(ServerURLTest, TrustOnlyHTTPSOnTrustedHosts) {
  for (const auto& host : ServerURL::trustedHosts()) {
    EXPECT_TRUE(ServerURL::isTrusted("https://" + host)) << host;
    EXPECT_TRUE(ServerURL::isTrusted("HTTPS://" + host + "/connect?x=1")) << host;
    EXPECT_FALSE(ServerURL::isTrusted("http://" + host)) << host;
    EXPECT_FALSE(ServerURL::isTrusted("https://" + host + ".evil.test")) << host;
    EXPECT_FALSE(ServerURL::isTrusted("https://evil.test/" + host)) << host;
  }
  EXPECT_FALSE(ServerURL::isTrusted("http://localhost:3000"));
  EXPECT_FALSE(ServerURL::isTrusted("not a url"));
}

TEST(ServerURLTest, DefaultServerIsTrustedAndAlreadyNormal) {
  EXPECT_EQ(ServerURL::validate(ServerURL::defaultURL()), ServerURL::defaultURL());
  EXPECT_TRUE(ServerURL::isTrusted(ServerURL::defaultURL()));
}

TEST(URLPartsTest, RefusesAnEmbeddedNul) {
  EXPECT_FALSE(parseURL(std::string("https://a.test/\0x", 17)));
}

}  // namespace
}  // namespace corvane

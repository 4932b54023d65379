#include "core/protocol/server_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "core/protocol/connect_link.h"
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

TEST(ConnectLinkTest, ParsesLinksTheWebsiteHandsOut) {
  const std::string link = "corvane://connect?code=";
  const std::pair<std::string, std::optional<ConnectLink>> cases[] = {
      {link + "%20ABC123%20&server=http://evil.test", ConnectLink{"ABC123", {}}},
      {"CORVANE://Connect?code=abcd", ConnectLink{"abcd", {}}},
      {"corvane:/connect/?code=abcd", ConnectLink{"abcd", {}}},
      {"corvane://connect?server=https%3A%2F%2FExample.test%2Fapp%3Fx%3D1&code=Ab12",
       ConnectLink{"Ab12", "https://Example.test"}},
      {link + "abcd&server=not%20a%20url", ConnectLink{"abcd", {}}},
      {link + "first&code=second", ConnectLink{"first", {}}},
      {link + "a%26b%3Dc", ConnectLink{"a&b=c", {}}},
      {link + "a+bc", ConnectLink{"a+bc", {}}},
      {link + "%F0%9F%91%8D%F0%9F%8F%BDabc", ConnectLink{"👍🏽abc", {}}},
      {"corvane://pair?code=abcd", std::nullopt},
      {"corvane://connect/extra?code=abcd", ConnectLink{"abcd", {}}},
      {"https://connect?code=abcd", std::nullopt},
      {"corvane://connect", std::nullopt},
      {"corvane://connect?server=https%3A%2F%2Fexample.test", std::nullopt},
      {link + "%20%20%20%20%20", std::nullopt},
      // The code has four to sixteen characters as a user sees them.
      {link + "abc", std::nullopt},
      {link + std::string(16, 'x'), ConnectLink{std::string(16, 'x'), {}}},
      {link + std::string(17, 'x'), std::nullopt},
      {link + "  abc  ", std::nullopt},
      // Four characters, though eight code points.
      {link + "%F0%9F%91%8D%F0%9F%8F%BD%F0%9F%91%8D%F0%9F%8F%BDab",
       ConnectLink{"👍🏽👍🏽ab", {}}},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(ConnectLink::parse(url), expected) << url;
}

TEST(ConnectLinkTest, MakeEscapesEverythingButTheLinkSafeSet) {
  EXPECT_EQ(ConnectLink::make("AB 12", "https://example.test"),
            "corvane://connect?code=AB%2012&server=https%3A%2F%2Fexample.test");
  EXPECT_EQ(ConnectLink::make("a-_.!~*'()z", "x&y=z"),
            "corvane://connect?code=a-_.!~*'()z&server=x%26y%3Dz");
  // The platform's alphanumeric set has letters and digits of every script.
  EXPECT_EQ(ConnectLink::make("é\u0663", "\xFF"), "corvane://connect?code=é\u0663&server=%FF");
}

}  // namespace
}  // namespace corvane

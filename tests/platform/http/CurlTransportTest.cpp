#include <gtest/gtest.h>

#include <chrono>

#include "platform/http/HttpTransport.h"
#include "support/https/HttpsServer.h"

namespace tandril::http {
namespace {

using test::HttpsServer;
using test::Reply;
using test::TestAuthority;

class CurlTransportTest : public ::testing::Test {
protected:
    TestAuthority authority;
    HttpsServer server{authority};
    std::shared_ptr<HttpTransport> transport = makeCurlTransport({.caBundle = authority.caFile()});

    Result get(const std::string& path, Limits limits = {}) {
        Request request;
        request.url = server.url(path);
        return transport->perform(request, limits);
    }
};

TEST_F(CurlTransportTest, GetsAndPostsOverVerifiedTls) {
    Reply feed;
    feed.body = "hello";
    feed.contentType = "text/plain";
    server.route("GET", "/feed", feed);
    Reply created;
    created.status = 201;
    created.headers = {{"Retry-After", " 30 "}};
    server.route("POST", "/v1/report", created);

    const auto got = get("/feed");
    ASSERT_TRUE(got.ok()) << got.message;
    EXPECT_EQ(got.response.status, 200);
    EXPECT_EQ(got.response.body, "hello");
    EXPECT_EQ(got.response.contentType, "text/plain");

    Request post;
    post.method = "POST";
    post.url = server.url("/v1/report");
    post.headers = {{"Content-Type", "application/json"}, {"X-Test", "1"}};
    post.body = R"({"a":1})";
    const auto posted = transport->perform(post, {});
    ASSERT_TRUE(posted.ok()) << posted.message;
    EXPECT_EQ(posted.response.status, 201);
    EXPECT_EQ(posted.response.header("retry-after"), "30");
    const auto received = server.received().back();
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.body, R"({"a":1})");
    EXPECT_EQ(received.headers.at("content-type"), "application/json");
    EXPECT_EQ(received.headers.count("cookie"), 0u);
}

TEST_F(CurlTransportTest, RefusesAServerItCannotVerify) {
    server.route("GET", "/feed", Reply{});
    auto untrusting = makeCurlTransport({.caBundle = std::filesystem::path("/nonexistent-ca.pem")});
    Request request;
    request.url = server.url("/feed");
    const auto result = untrusting->perform(request, {});
    EXPECT_EQ(result.failure, Failure::tls) << result.message;
    EXPECT_EQ(result.response.status, 0);
    EXPECT_EQ(server.count("/feed"), 0u);
}

TEST_F(CurlTransportTest, RefusesPlainHttpAndRedirectsToIt) {
    Request plain;
    plain.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/feed";
    EXPECT_EQ(transport->perform(plain, {}).failure, Failure::insecure);
    Request bad;
    bad.url = "not a url";
    EXPECT_EQ(transport->perform(bad, {}).failure, Failure::invalidUrl);

    server.route("GET", "/moved", Reply::redirect("http://127.0.0.1:" + std::to_string(server.port()) + "/feed"));
    EXPECT_EQ(get("/moved").failure, Failure::insecure);

    Reply target;
    target.body = "here";
    server.route("GET", "/feed", target);
    server.route("GET", "/hop", Reply::redirect(server.url("/feed")));
    const auto followed = get("/hop");
    ASSERT_TRUE(followed.ok()) << followed.message;
    EXPECT_EQ(followed.response.body, "here");
    EXPECT_EQ(followed.response.header("location"), std::nullopt);  // the redirect's own fields are gone
}

TEST_F(CurlTransportTest, CapsTheBodyAnnouncedOrNot) {
    Reply big;
    big.body = std::string(4096, 'x');
    server.route("GET", "/big", big);
    Limits limits;
    limits.maxBodyBytes = 1000;
    const auto capped = get("/big", limits);
    EXPECT_EQ(capped.failure, Failure::tooLarge) << failureName(capped.failure) << " " << capped.message;

    // A server that announces less than it sends is read only as far as it announced.
    Reply lying = big;
    lying.announcedLength = 10;
    server.route("GET", "/lying", lying);
    EXPECT_LE(get("/lying", limits).response.body.size(), 10u);
}

TEST_F(CurlTransportTest, ReportsATruncatedBody) {
    Reply truncated;
    truncated.body = "only part";
    truncated.announcedLength = 1000;
    server.route("GET", "/part", truncated);
    const auto result = get("/part");
    EXPECT_EQ(result.failure, Failure::transport) << result.message;
}

TEST_F(CurlTransportTest, InactivityAndOverallDeadlinesEndStalledServers) {
    Reply stall;
    stall.body = "x";
    stall.announcedLength = 100;
    stall.stallAfterBody = true;
    server.route("GET", "/stall", stall);
    Limits inactivity;
    inactivity.inactivityTimeout = 1;
    inactivity.overallDeadline = 60;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(get("/stall", inactivity).failure, Failure::timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    // A trickle keeps the inactivity limit happy; only the overall deadline ends it.
    Reply trickle;
    trickle.body = std::string(200, 'y');
    trickle.tricklePause = 0.1;
    server.route("GET", "/trickle", trickle);
    Limits overall;
    overall.inactivityTimeout = 5;
    overall.overallDeadline = 1.5;
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(get("/trickle", overall).failure, Failure::timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST_F(CurlTransportTest, StreamsIntoASinkWithTheAnnouncedLength) {
    Reply file;
    file.body = std::string(100000, 'z');
    server.route("GET", "/file", file);
    std::uint64_t announced = 0;
    std::string collected;
    Sink sink{[&](std::uint64_t length) { announced = length; },
              [&](ByteView chunk) {
                  collected.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                  return true;
              }};
    Request request;
    request.url = server.url("/file");
    const auto result = transport->perform(request, {}, &sink);
    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(announced, 100000u);
    EXPECT_EQ(collected, file.body);
    EXPECT_TRUE(result.response.body.empty());

    Sink stop{{}, [](ByteView) { return false; }};
    EXPECT_EQ(transport->perform(request, {}, &stop).failure, Failure::aborted);
}

}  // namespace
}  // namespace tandril::http

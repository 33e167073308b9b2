// Tokens: form, the two kinds kept apart, expiry on an injected monotonic
// clock, purge at issue, and concurrent checks.
#include <atomic>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/auth_service.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

// A clock that stands still until a test advances it. The time is a plain value without locking,
// so it may be changed only while no other thread is asking the service for it. The function from
// fn() points at this object, which must outlive the service using it.
struct FakeClock {
  AuthService::Clock::time_point now{};
  AuthService::Now fn() {
    return [this] { return now; };
  }
};

TEST(AuthService, TokensAreHexAndTheKindsStayApart) {
  AuthService auth(60);
  const std::string service = auth.issue_token();
  const std::string user = auth.issue_user_token("alice");
  EXPECT_TRUE(std::regex_match(service, std::regex("[0-9a-f]{64}")));
  EXPECT_TRUE(std::regex_match(user, std::regex("[0-9a-f]{64}")));
  EXPECT_NE(auth.issue_token(), service);

  // Each kind is known only to its own lookup: a service token names no user, and a user token is
  // not valid as a service token.
  EXPECT_TRUE(auth.is_valid(service));
  EXPECT_EQ(auth.get_user_for_token(service), std::nullopt);
  EXPECT_EQ(auth.get_user_for_token(user), "alice");
  EXPECT_FALSE(auth.is_valid(user));

  std::string upper = service;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Empty, one character short, upper case and one character too long: a lookup must match the
  // whole token exactly.
  for (const std::string& bad : {std::string(), service.substr(1), upper, service + "0"}) {
    EXPECT_FALSE(auth.is_valid(bad)) << bad;
    EXPECT_EQ(auth.get_user_for_token(bad), std::nullopt) << bad;
  }
}

TEST(AuthService, TokensExpireAfterTheirLifetimeAndAreDropped) {
  FakeClock clock;
  // Lifetime 2 s. The first token is issued at 0 s and expires after 2 s; the second and the user
  // token are issued at 1 s and expire after 3 s.
  AuthService auth(2, clock.fn());
  const std::string first = auth.issue_token();
  clock.now += 1s;
  const std::string second = auth.issue_token();
  const std::string user = auth.issue_user_token("bob");
  EXPECT_TRUE(auth.is_valid(first));
  clock.now += 1s;  // first is exactly at its expiry: still valid
  EXPECT_TRUE(auth.is_valid(first));
  clock.now += 1ms;
  EXPECT_FALSE(auth.is_valid(first));
  EXPECT_FALSE(auth.is_valid(first));  // removed, still refused
  EXPECT_TRUE(auth.is_valid(second));  // each token has its own expiry
  EXPECT_EQ(auth.get_user_for_token(user), "bob");
  // Now at 4.001 s, past the expiry of every token issued here.
  clock.now += 2s;
  EXPECT_EQ(auth.get_user_for_token(user), std::nullopt);
  EXPECT_EQ(auth._stored_count(), 1u);  // second: expired but not presented
}

TEST(AuthService, ASignInPurgesExpiredTokensOfBothKinds) {
  FakeClock clock;
  AuthService auth(5, clock.fn());
  auth.issue_token();
  auth.issue_user_token("carol");
  clock.now += 10s;
  // Expired tokens stay stored until one is presented or a new one is issued.
  EXPECT_EQ(auth._stored_count(), 2u);
  auth.issue_user_token("dave");
  EXPECT_EQ(auth._stored_count(), 1u);
}

// Eight threads present the same two expired tokens, so one thread may remove an entry while
// another is looking it up. The clock is moved before the threads start and stays still while they
// run.
TEST(AuthService, ManySimultaneousChecksOfOneExpiredToken) {
  FakeClock clock;
  AuthService auth(1, clock.fn());
  const std::string token = auth.issue_token();
  const std::string user = auth.issue_user_token("erin");
  clock.now += 2s;
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (auth.is_valid(token)) ++accepted;
        if (auth.get_user_for_token(user)) ++accepted;
        // Happens at i = 0, 50, 100 and 150 in each thread, so purges at issue run in between the
        // checks of the others.
        if (i % 50 == 0) auth.issue_token();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 0);
}

}  // namespace
}  // namespace korvane

// The one set-up of a cable route's secure control server: the route the cable tool is handed
// carries exactly the binding's token, every set-up has a token of its own, and the binding trusts
// only the phones it was given.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/cable/CableControlServer.h"

namespace tandril {
namespace {

TEST(CableControlServer, TheToolsRouteCarriesThisBindingsOwnToken) {
    const std::string device(32, 'a');
    const std::string phone(64, 'b');
    const std::string stranger(64, 'c');
    auto first = CableControlServer::make(device, "run-1", {phone}, crypto::P256SigningKey::generate(), false, false,
                                          ControlRuntime::shared());
    auto second = CableControlServer::make(device, "run-2", {phone}, crypto::P256SigningKey::generate(), true, false,
                                           ControlRuntime::shared());
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->binding()->allowsCandidate(phone));
    EXPECT_FALSE(first->binding()->allowsCandidate(stranger));

    auto one = first->start();
    auto two = second->start();
    ASSERT_FALSE(one.startError);
    ASSERT_TRUE(one.route && two.route);
    EXPECT_NE(one.route->port, 0);
    EXPECT_NE(one.route->port, two.route->port);
    ASSERT_EQ(one.route->token.size(), 32u);
    EXPECT_TRUE(first->binding()->acceptsPreamble(one.route->token.view()));
    EXPECT_FALSE(std::equal(one.route->token.view().begin(), one.route->token.view().end(),
                            two.route->token.view().begin()));
    EXPECT_FALSE(first->binding()->acceptsPreamble(two.route->token.view()));
    EXPECT_TRUE(second->binding()->acceptsPreamble(two.route->token.view()));
    first->server()->stop();
    second->server()->stop();
}

}  // namespace
}  // namespace tandril

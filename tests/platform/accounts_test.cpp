// How a message names a user or a group: by name with the number in brackets, the number alone where
// the user database has no name for it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/accounts.h"
#include "tests/support/other_user.h"

TEST(Accounts, AUserOrGroupIsShownByNameWithItsNumber)
{
    if (!krvtest::AccountsCanBeBound())
        GTEST_SKIP() << "a user database of the test's own needs root and mount namespaces";
    const std::string passwd = "root:x:0:0:root:/root:/bin/sh\n"
                               "alice:x:1001:1001::/home/alice:/bin/sh\n";
    const std::string group = "root:x:0:\n"
                              "krv:x:105:alice\n";
    EXPECT_TRUE(krvtest::WithAccounts(passwd, group, [] {
        const struct {
            std::string shown, expected;
        } cases[] = {
            {plat::UserShown(1001), "alice (uid 1001)"},
            {plat::UserShown(0), "root (uid 0)"},
            {plat::UserShown(54999), "uid 54999"},
            {plat::GroupShown(105), "krv (gid 105)"},
            {plat::GroupShown(1001), "gid 1001"},
        };
        bool right = true;
        for (const auto& c : cases) {
            if (c.shown != c.expected) {
                std::fprintf(stderr, "\"%s\", expected \"%s\"\n", c.shown.c_str(), c.expected.c_str());
                right = false;
            }
        }
        return right;
    }));
}

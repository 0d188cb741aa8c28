#include <gtest/gtest.h>

#include "tools/mqtt/RecentTexts.h"

namespace {

using namespace std::chrono_literals;
const RecentTexts::Clock::time_point start{};

TEST(RecentTexts, ATextIsRecognisedOncePerCopyWhileItIsRemembered) {
    const struct {
        const char* what;
        int remembered;                      // copies remembered at start
        std::chrono::milliseconds seenAfter;  // when the text is looked for
        int recognised;                       // of three looks
    } cases[] = {
        {"one copy, seen at once", 1, 0ms, 1},
        {"two copies, seen twice", 2, 10ms, 2},
        {"just before expiry", 1, 4999ms, 1},
        {"at expiry", 1, 5000ms, 0},
        {"long after", 3, 60s, 0},
    };
    for (const auto& test : cases) {
        RecentTexts texts(5s);
        for (int copy = 0; copy < test.remembered; ++copy) texts.remember("text", start);
        int recognised = 0;
        for (int look = 0; look < 3; ++look) recognised += texts.takeIfRemembered("text", start + test.seenAfter);
        EXPECT_EQ(recognised, test.recognised) << test.what;
    }
}

TEST(RecentTexts, OnlyTheSameTextIsRecognisedAndALaterCopyOutlivesAnEarlierOne) {
    RecentTexts texts(5s);
    texts.remember("a", start);
    EXPECT_FALSE(texts.takeIfRemembered("b", start));
    EXPECT_FALSE(texts.takeIfRemembered("a ", start));
    texts.remember("a", start + 4s);
    // The earlier copy expired at 5 s; the later one lasts until 9 s.
    EXPECT_TRUE(texts.takeIfRemembered("a", start + 6s));
    EXPECT_FALSE(texts.takeIfRemembered("a", start + 6s));

    // A copy used up early does not take a later copy with it when its own time runs out.
    texts.remember("c", start + 10s);
    EXPECT_TRUE(texts.takeIfRemembered("c", start + 10s));
    texts.remember("c", start + 12s);
    EXPECT_TRUE(texts.takeIfRemembered("c", start + 16s));
}

}  // namespace

// Whose connections the control channel takes while others hold theirs: the peers are given as
// the platform would tell them.

#include "control/ConnectionBounds.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using control::ConnectionBounds;

// The second field is trusted. Of these peers only root and hubUser have it set, so only they may
// draw on the places in keptForTrusted.
const os::ChannelPeer alice{"1000", false};
const os::ChannelPeer bob{"1001", false};
const os::ChannelPeer carol{"1002", false};
const os::ChannelPeer dave{"1003", false};
const os::ChannelPeer unknown{"", false};
const os::ChannelPeer root{"0", true};
const os::ChannelPeer hubUser{"120", true};

enum class Step { take, release };

// A release row ignores admitted, so the true it carries checks nothing.
struct Case {
    const char* what;
    Step step;
    os::ChannelPeer peer;
    int times;
    // For a take: whether the last of its times got in (those before it always do).
    bool admitted;
};

// Each row runs on what the rows before it left held.
TEST(ConnectionBounds, OneUserAtItsBoundLeavesRoomForOthersAndForRoot) {
    // The rows need three users at their bound to fill exactly the places not kept for trusted
    // peers. Otherwise dave, who holds nothing himself, would not be refused by what the others
    // hold.
    static_assert(ConnectionBounds::mostOfOneUser * 3 == ConnectionBounds::most - ConnectionBounds::keptForTrusted);
    const int ofOneUser = static_cast<int>(ConnectionBounds::mostOfOneUser);
    // Before dave asks, alice, bob and the unknown user each hold mostOfOneUser, while root and
    // hubUser hold one each. Root's two more make four trusted connections and reach the total, so
    // that literal 2 fits a keptForTrusted of 4 and must change along with it.
    const Case cases[] = {
        {"a member takes its share", Step::take, alice, ofOneUser, true},
        {"one more of that member is refused", Step::take, alice, 1, false},
        {"another member still gets in", Step::take, bob, 1, true},
        {"root still gets in", Step::take, root, 1, true},
        {"the hub's own user still gets in", Step::take, hubUser, 1, true},
        {"a freed connection lets the member in again", Step::release, alice, 1, true},
        {"the member takes the freed place", Step::take, alice, 1, true},
        {"and no more", Step::take, alice, 1, false},
        {"the second member takes the rest of its share", Step::take, bob, ofOneUser - 1, true},
        {"a peer whose user is unknown counts as one more user", Step::take, unknown, ofOneUser, true},
        {"the other users together hold all they may", Step::take, dave, 1, false},
        {"root takes what is kept for it, and the total", Step::take, root, 2, true},
        {"the total refuses root too", Step::take, root, 1, false},
        {"a connection of root given back", Step::release, root, 1, true},
        {"frees a place for root", Step::take, root, 1, true},
        {"but none for a user below its share", Step::take, carol, 1, false},
        {"a member's connection given back", Step::release, bob, 1, true},
        {"frees a place for any other user", Step::take, carol, 1, true},
    };
    ConnectionBounds bounds;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        for (int time = 1; time <= row.times; ++time) {
            if (row.step == Step::release) {
                bounds.release(row.peer);
                continue;
            }
            // Counting from 1 makes the last take the one where time equals times: in a row of 1,
            // the only take is already the one that admitted describes.
            const bool last = time == row.times;
            EXPECT_EQ(bounds.take(row.peer), last ? row.admitted : true) << "take " << time;
        }
    }
}

// Three members and root fill every place; given back, they fill them again just so.
TEST(ConnectionBounds, PlacesGivenBackAreTakenAgain) {
    ConnectionBounds bounds;
    // Root comes last, when the three members have left only the kept places: 3 * mostOfOneUser +
    // keptForTrusted = most.
    const os::ChannelPeer peers[] = {alice, bob, carol, root};
    const auto shareOf = [](const os::ChannelPeer& peer) {
        return peer.trusted ? ConnectionBounds::keptForTrusted : ConnectionBounds::mostOfOneUser;
    };
    // A place that release failed to free would make a take fail in a later round.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (const auto& peer : peers) {
            for (std::size_t place = 0; place < shareOf(peer); ++place) EXPECT_TRUE(bounds.take(peer)) << peer.user;
            // A refused take must hold nothing, since the loop below gives back only the admitted
            // ones.
            EXPECT_FALSE(bounds.take(peer)) << peer.user;
        }
        for (const auto& peer : peers) {
            for (std::size_t place = 0; place < shareOf(peer); ++place) bounds.release(peer);
        }
    }
}

}  // namespace

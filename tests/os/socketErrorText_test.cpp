// The system's words for a socket error, which the companion programs print after what failed.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "os/socket.h"

namespace {

TEST(SocketErrorText, EachErrorHasTheSystemsOwnWordsOnOneLine) {
    const int errors[] = {os::socketAccessDenied, os::socketWouldBlock, os::socketMessageTooLong,
                          os::socketAddressInUse, os::socketAddressNotAvailable, 10050, 10051, 10065};
    std::set<std::string> texts;
    for (const int error : errors) {
        const std::string text = os::socketErrorText(error);
        ASSERT_FALSE(text.empty()) << error;
        EXPECT_EQ(text.find("socket error"), std::string::npos) << error << ": " << text;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << error << ": " << text;
        EXPECT_NE(text.back(), '.') << error << ": " << text;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), std::size(errors)) << "each error its own words";
}

// The errors a command prints most, in the same words on both systems.
TEST(SocketErrorText, TheCommonErrorsReadAlikeOnEverySystem) {
    const std::pair<int, const char*> cases[] = {
        {os::socketAddressInUse, "Address already in use"},
        {os::socketAddressNotAvailable, "Cannot assign requested address"},
        {10051, "Network is unreachable"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(os::socketErrorText(error), text) << error;
}

TEST(SocketErrorText, AnErrorWithoutWordsIsNamedByItsNumber) {
    EXPECT_EQ(os::socketErrorText(987654), "socket error 987654");
}

}  // namespace

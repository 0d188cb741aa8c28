// Counts the heap allocations of reading a message through a replaced global operator new: the
// reader makes one, the message with a block behind it for everything it holds, whatever the text
// holds; a text it refuses costs none.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "xpl/xplMsg.h"

namespace {

using xpl::xplMsg;

std::size_t allocationCount = 0;

// The heartbeat as it arrives from a client that ends its lines with CR LF: 137 bytes.
constexpr char receivedHeartbeat[] =
    "xpl-stat\r\n{\r\nhop=1\r\nsource=ZORBO-gauge.attic\r\ntarget=*\r\n}\r\nhbeat.app\r\n{\r\n"
    "interval=5\r\nport=50000\r\nremote-ip=192.168.0.10\r\nversion=1.0\r\n}\r\n";

struct Parsed {
    xplMsg* message;
    std::size_t allocations;
};

// Nothing but the reader runs between the two counts. A message read is always one allocation,
// so a count of none for one would mean that the counting operator is not in use.
Parsed parseCounting(const char* text) {
    const std::size_t before = allocationCount;
    xplMsg* message = xplMsg::parse(text);
    return {message, allocationCount - before};
}

std::string manyItemsWithASplitValue() {
    std::string text = "xpl-cmnd\n{\nhop=1\nsource=acme-lamp.hall\ntarget=acme-dimmer.attic\n}\ncontrol.basic\n{\n";
    for (int item = 0; item < 40; ++item) {
        text += "Name" + std::to_string(item) + " = value " + std::to_string(item) + "\r\n";
    }
    text += "list=" + std::string(100, 'a') + "," + std::string(100, 'b') + "," + std::string(100, 'c') + "\n";
    text += "name7=again\n}\n";
    return text;
}

TEST(ParseAllocations, AHeartbeatTakesOne) {
    const Parsed parsed = parseCounting(receivedHeartbeat);
    ASSERT_NE(parsed.message, nullptr);
    EXPECT_EQ(parsed.allocations, 1u);
    EXPECT_EQ(parsed.message->getSource(), "zorbo-gauge.attic");
    EXPECT_EQ(parsed.message->getItemCount(), 4u);
    EXPECT_EQ(parsed.message->getValue("remote-ip", 0), "192.168.0.10");
    parsed.message->release();
}

TEST(ParseAllocations, ManyItemsAndASplitValueTakeOne) {
    const std::string text = manyItemsWithASplitValue();
    const Parsed parsed = parseCounting(text.c_str());
    ASSERT_NE(parsed.message, nullptr);
    EXPECT_EQ(parsed.allocations, 1u);
    EXPECT_EQ(parsed.message->getItemCount(), 41u);
    EXPECT_EQ(parsed.message->getValue("name7", 0), "value 7");
    EXPECT_EQ(parsed.message->getValue("name7", 1), "again");
    EXPECT_EQ(parsed.message->getValue("list", 2), std::string(100, 'c'));
    parsed.message->release();
}

TEST(ParseAllocations, ARefusedTextTakesNone) {
    std::string text = manyItemsWithASplitValue();
    text.resize(text.size() - 2);
    const Parsed parsed = parseCounting(text.c_str());
    EXPECT_EQ(parsed.message, nullptr);
    EXPECT_EQ(parsed.allocations, 0u);
}

}  // namespace

// Every heap allocation of this program passes here and is counted; each form of delete frees
// what its form of new gave, also where the sanitizer build brings its own operators. They
// stay out of line so that the compiler does not pair an inlined malloc with a delete and warn.
__attribute__((noinline)) void* operator new(std::size_t size) {
    ++allocationCount;
    if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
    throw std::bad_alloc();
}

__attribute__((noinline)) void* operator new[](std::size_t size) {
    return operator new(size);
}

__attribute__((noinline)) void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++allocationCount;
    return std::malloc(size != 0 ? size : 1);
}

__attribute__((noinline)) void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
    return operator new(size, nothrow);
}

__attribute__((noinline)) void operator delete(void* memory) noexcept {
    std::free(memory);
}

__attribute__((noinline)) void operator delete[](void* memory) noexcept {
    std::free(memory);
}

__attribute__((noinline)) void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

__attribute__((noinline)) void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}

__attribute__((noinline)) void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

__attribute__((noinline)) void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
